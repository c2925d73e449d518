/*
 * Runs VoiceListener against a model store in a folder of the test's own, a scripted recognizer
 * loader, and a microphone whose samples and device events the test pushes by hand, pumping the
 * main loop until a condition holds or a timeout passes. A start checks that the model is
 * installed, has the loader load it, then opens the microphone and reports listening through
 * onStateChange. Pushed samples reach the scripted recognizer, and each recognised command comes
 * back through onCommand with the time its speech ended. Further tests cover a load finishing
 * after a newer start, a stop racing recognition, reopening after configuration changes, and
 * retries after microphone failures.
 */
#include "controller/voice_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/voice/scripted_recognizer.h"
#include "support/pumped_main_loop.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::PumpedMainLoop;
using testing::RecognizerScript;
using testing::ScriptedLoader;

// Host time in nanoseconds given to the first sample pushed, so the command's end time can be
// checked against it.
constexpr std::uint64_t kStart = 5'000'000'000'000;
// The small model as the catalogue lists it; installSmallModel writes a file of exactly its size.
const ModelFile kSmall{"ggml-small.bin", 16, std::string(64, '0')};

// A model store whose downloads are never used.
class NoTransport final : public ModelDownloadTransport {
  public:
    // Fails every request with this message, so no model is ever fetched; models come only from
    // installSmallModel.
    std::optional<std::string> fetch(const Request&, ModelDownloadSink&,
                                     const std::stop_token&) override {
        return "no downloads in this test";
    }
};

// A microphone that the test feeds by hand. Records every open; the session it hands out runs
// until the test says otherwise.
class ScriptedVoiceInput final : public VoiceInput {
  public:
    // Shares its running flag with the test, which can clear the flag to make the microphone look
    // stopped, and its destructor clears the flag, so the test can see that closing the session
    // closed the microphone.
    class ScriptedSession final : public Session {
      public:
        explicit ScriptedSession(std::shared_ptr<std::atomic<bool>> running)
            : running_(std::move(running)) {}
        ~ScriptedSession() override { running_->store(false); }
        bool running() const override { return running_->load(); }

      private:
        std::shared_ptr<std::atomic<bool>> running_;
    };

    // Each device uid is recorded before the failure check, so failed opens count in opens too; a
    // successful open replaces the handlers and the running flag with those of the new session.
    Expected<std::unique_ptr<Session>, VoiceInputFailure> open(
        const std::optional<std::string>& deviceUid, Handlers handlers) override {
        opens.push_back(deviceUid);
        if (failure) return *failure;
        this->handlers = std::move(handlers);
        running = std::make_shared<std::atomic<bool>>(true);
        return std::unique_ptr<Session>(std::make_unique<ScriptedSession>(running));
    }

    // One utterance: 32 quiet frames, 10 loud ones, 25 quiet ones.
    void speak(std::uint64_t hostNanos) {
        // With 480 samples per frame and the 30 ms frames assumed by the test of end times, the
        // sound runs at 16,000 samples a second.
        std::vector<float> samples(32 * 480, 0.0F);
        // A sine of period 50 samples and amplitude 0.5 makes the 10 loud frames.
        for (int i = 0; i < 10 * 480; ++i)
            samples.push_back(
                static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * i / 50.0)));
        samples.insert(samples.end(), 25 * 480, 0.0F);
        // All 67 frames go in one call, stamped with the time of the first sample.
        handlers.samples(samples, hostNanos);
    }

    std::vector<std::optional<std::string>> opens;
    // While set, every open fails with it, and the handlers and running flag keep their previous
    // values.
    std::optional<VoiceInputFailure> failure;
    Handlers handlers;
    std::shared_ptr<std::atomic<bool>> running;
};

struct Heard {
    VoiceCommand command;
    std::uint64_t endNanos;
};

struct ListenerFixture {
    ListenerFixture() {
        // Both callbacks are installed before any test starts the listener, so no state or command
        // is missed.
        listener.onCommand = [this](const VoiceCommand& command, std::uint64_t endNanos) {
            commands.push_back({command, endNanos});
        };
        listener.onStateChange = [this](const VoiceListenerState& state) {
            states.push_back(state);
        };
    }

    // Installs the small model as a file of the catalogue's size.
    void installSmallModel() {
        const auto folder = models.directory();
        ASSERT_TRUE(folder.ok()) << folder.error();
        // The temporary stream writes and closes within this statement, so the file is complete
        // before isInstalled checks it.
        std::ofstream(*folder / kSmall.fileName) << std::string(kSmall.size, 'x');
        ASSERT_TRUE(models.isInstalled(VoiceModel::small));
    }

    // Waits up to 5 s and returns false on timeout, which callers turn into a failed assertion.
    bool pumpUntil(const std::function<bool()>& done) { return loop.pumpUntil(done, 5s); }
    bool listening() const { return listener.state() == VoiceListenerState::listening(); }

    // Members are built in this order, so everything the listener refers to exists before it and
    // is destroyed after it.
    testing::TestFolder home;
    PumpedMainLoop loop;
    NoTransport transport;
    ModelStore models{home.path(), ModelCatalog(ModelFile{"ggml-turbo.bin", 16, ""}, kSmall),
                      transport};
    // Shared with the loader, so answers and holds set on the script reach recognizers the loader
    // creates.
    std::shared_ptr<RecognizerScript> script = std::make_shared<RecognizerScript>();
    ScriptedLoader loader{script};
    ScriptedVoiceInput input;
    std::ostringstream errors;
    // Declared after all it is given, so it is destroyed first and stops using them before they
    // go.
    VoiceListener listener{loop, models, loader, input, false, errors};
    std::vector<Heard> commands;
    std::vector<VoiceListenerState> states;
};

TEST(VoiceListener, LoadsTheModelThenListensAndDeliversCommands) {
    ListenerFixture fixture;
    fixture.installSmallModel();
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::off());
    // Gives the listener a project to match spoken names against.
    fixture.listener.setCatalog(ProjectCatalog({Project{"p1", "Alfa", {}, std::nullopt}}));
    fixture.listener.start("alsa_input.usb-mic", VoiceModel::small);
    // The state becomes loading at once, before the loop is pumped.
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::loading());
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.listening(); }));
    ASSERT_EQ(fixture.loader.requests().size(), 1u);
    EXPECT_EQ(fixture.loader.requests()[0].model, VoiceModel::small);
    EXPECT_EQ(fixture.loader.requests()[0].file, *fixture.models.directory() / kSmall.fileName);
    EXPECT_EQ(fixture.input.opens, (std::vector<std::optional<std::string>>{"alsa_input.usb-mic"}));

    // Queues the recognizer's answer for the next utterance.
    fixture.script->answer({"Quorel pradėk projektą alfa", 10, 0.0F});
    fixture.input.speak(kStart);
    ASSERT_TRUE(fixture.pumpUntil([&] { return !fixture.commands.empty(); }));
    EXPECT_EQ(fixture.commands[0].command.kind(), VoiceCommand::Kind::start);
    EXPECT_EQ(fixture.commands[0].command.projectMatch()->kind(), ProjectMatch::Kind::matched);
    // The tone ended 42 frames of 30 ms after the first sample.
    EXPECT_EQ(fixture.commands[0].endNanos, kStart + 42 * 30'000'000ULL);

    fixture.listener.stop();
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::off());
    // Stopping releases the session, whose destructor clears the shared flag.
    EXPECT_FALSE(fixture.input.running->load()) << "the microphone is closed";
    EXPECT_EQ(fixture.states, (std::vector<VoiceListenerState>{VoiceListenerState::loading(),
                                                               VoiceListenerState::listening(),
                                                               VoiceListenerState::off()}));
}

TEST(VoiceListener, AMissingModelOpensNoMicrophone) {
    ListenerFixture fixture;
    // The small model was never installed, so start goes straight to modelMissing.
    fixture.listener.start(std::nullopt, VoiceModel::small);
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::modelMissing());
    fixture.loop.pumpFor(200ms);
    // Even after pumping, the missing model led to no load request and no open.
    EXPECT_TRUE(fixture.input.opens.empty());
    EXPECT_TRUE(fixture.loader.requests().empty());
    EXPECT_EQ(fixture.listener.state().logName(), "model_missing");
}

TEST(VoiceListener, IgnoresTheLoadOfAnEarlierStart) {
    ListenerFixture fixture;
    // Holds the loader so the first start's load is still running when the second start comes.
    fixture.loader.hold();
    fixture.listener.start("first-mic", VoiceModel::basic);
    fixture.listener.start("second-mic", VoiceModel::basic);
    // Waits until the held load has reached the loader before letting it finish.
    ASSERT_TRUE(fixture.loader.waitForRequests(1));
    fixture.loader.release();
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.listening(); }));
    fixture.loop.pumpFor(200ms);
    // The second load found the model loaded; only the second start opened its microphone.
    EXPECT_EQ(fixture.loader.requests().size(), 1u);
    // The one request reached the loader with no file path.
    EXPECT_EQ(fixture.loader.requests()[0].file, std::filesystem::path());
    // Only the second device was opened; the first start's load did not open its microphone.
    EXPECT_EQ(fixture.input.opens, (std::vector<std::optional<std::string>>{"second-mic"}));
}

TEST(VoiceListener, DropsACommandRecognisedAfterStop) {
    ListenerFixture fixture;
    fixture.listener.start(std::nullopt, VoiceModel::basic);
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.listening(); }));
    fixture.script->answer({"Quorel sustabdyk", 10, 0.0F});
    // Holding the script keeps recognition running, so the stop below comes while a command is
    // being recognised.
    fixture.script->hold();
    fixture.input.speak(kStart);
    // Waits until recognition has begun, so the stop really races it.
    ASSERT_TRUE(fixture.script->waitForStarted(1));
    fixture.listener.stop();
    fixture.script->release();
    fixture.loop.pumpFor(300ms);
    // The command recognised after stop is dropped, not delivered.
    EXPECT_TRUE(fixture.commands.empty());
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::off());
}

TEST(VoiceListener, OpensTheMicrophoneAgainAfterAConfigurationChange) {
    ListenerFixture fixture;
    fixture.listener.start("usb-mic", VoiceModel::basic);
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.listening(); }));
    ASSERT_EQ(fixture.input.opens.size(), 1u);

    // A change while the microphone still runs needs no restart.
    fixture.input.handlers.configurationChanged();
    // A change while the microphone still runs is pumped for a second to prove no reopen follows.
    fixture.loop.pumpFor(1000ms);
    EXPECT_EQ(fixture.input.opens.size(), 1u);

    // The microphone stopped: it is opened again 0.7 s after the change.
    fixture.input.running->store(false);
    const auto changed = std::chrono::steady_clock::now();
    fixture.input.handlers.configurationChanged();
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.input.opens.size() == 2; }));
    // The reopen waited at least restartDelay after the change.
    EXPECT_GE(std::chrono::steady_clock::now() - changed, VoiceListener::restartDelay);
    EXPECT_EQ(fixture.input.opens[1], "usb-mic");
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.listening(); }));

    // A stop cancels a pending restart.
    fixture.input.running->store(false);
    fixture.input.handlers.configurationChanged();
    fixture.loop.pumpFor(100ms);
    fixture.listener.stop();
    // Pumping past the restart delay proves the cancelled reopen never happens.
    fixture.loop.pumpFor(1000ms);
    EXPECT_EQ(fixture.input.opens.size(), 2u);
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::off());
}

TEST(VoiceListener, TriesAMicrophoneThatDidNotStartAgainAFewTimesLessAndLessOften) {
    ListenerFixture fixture;
    fixture.input.failure =
        VoiceInputFailure{VoiceInputFailure::Kind::startFailed, "no answer within 5 seconds"};
    fixture.listener.start("usb-mic", VoiceModel::basic);
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.input.opens.size() == 1; }));
    const auto firstFailure = std::chrono::steady_clock::now();
    // The timeout is 10 s, not the fixture's 5 s, because the retry waits for its delay.
    ASSERT_TRUE(fixture.loop.pumpUntil([&] { return fixture.input.opens.size() == 2; }, 10s));
    const auto secondFailure = std::chrono::steady_clock::now();
    EXPECT_GE(secondFailure - firstFailure, VoiceListener::firstStartRetryDelay);
    EXPECT_EQ(fixture.listener.state().logName(), "mic_unavailable");

    // The wait doubles; once the microphone starts, the listener listens.
    fixture.input.failure.reset();
    ASSERT_TRUE(fixture.loop.pumpUntil([&] { return fixture.listening(); }, 10s));
    // The third try came at least twice the first delay after the second failure.
    EXPECT_GE(std::chrono::steady_clock::now() - secondFailure,
              2 * VoiceListener::firstStartRetryDelay);
    EXPECT_EQ(fixture.input.opens.size(), 3u);
    EXPECT_EQ(fixture.input.opens.back(), "usb-mic");

    // A stop cancels the next try.
    fixture.input.running->store(false);
    fixture.input.failure =
        VoiceInputFailure{VoiceInputFailure::Kind::startFailed, "no answer within 5 seconds"};
    fixture.listener.start("usb-mic", VoiceModel::basic);
    ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.input.opens.size() == 4; }));
    fixture.listener.stop();
    // Waiting past the first retry delay shows that the stop cancelled the retry.
    fixture.loop.pumpFor(VoiceListener::firstStartRetryDelay + 500ms);
    EXPECT_EQ(fixture.input.opens.size(), 4u);
    EXPECT_EQ(fixture.listener.state(), VoiceListenerState::off());
}

TEST(VoiceListener, AMicrophoneThatIsNotThereWaitsForTheDevicesToChange) {
    // For these two kinds no timed retry follows: after the first failed open nothing opens again
    // within the first retry delay and half a second more.
    for (const auto kind :
         {VoiceInputFailure::Kind::deviceNotFound, VoiceInputFailure::Kind::noFormat}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ListenerFixture fixture;
        fixture.input.failure = VoiceInputFailure{kind, ""};
        fixture.listener.start("usb-mic", VoiceModel::basic);
        ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.input.opens.size() == 1; }));
        fixture.loop.pumpFor(VoiceListener::firstStartRetryDelay + 500ms);
        EXPECT_EQ(fixture.input.opens.size(), 1u);
    }
}

TEST(VoiceListener, ShowsWhyItDoesNotListen) {
    // A load failure or a microphone failure, the message the state should show, and how many
    // opens the failure leaves.
    struct Case {
        std::optional<std::string> loadFailure;
        std::optional<VoiceInputFailure> micFailure;
        std::string message;
        std::size_t opens;
    };
    const std::vector<Case> cases = {
        {"Cannot load the speech model at /m/ggml-small.bin", std::nullopt,
         "Speech model failed to load: Cannot load the speech model at /m/ggml-small.bin", 0},
        {std::nullopt, VoiceInputFailure{VoiceInputFailure::Kind::deviceNotFound, ""},
         "The selected microphone is not connected.", 1},
        {std::nullopt, VoiceInputFailure{VoiceInputFailure::Kind::noFormat, ""},
         "No microphone input.", 1},
        {std::nullopt, VoiceInputFailure{VoiceInputFailure::Kind::startFailed, "Broken pipe"},
         "The microphone did not start: Broken pipe", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ListenerFixture fixture;
        // A case without a load failure lets loading succeed, so the microphone failure is the one
        // shown.
        fixture.loader.fail(c.loadFailure);
        fixture.input.failure = c.micFailure;
        fixture.listener.start("usb-mic", VoiceModel::basic);
        // A load failure is shown as micUnavailable too, with its own text after a prefix, and the
        // microphone is never opened.
        const auto expected = VoiceListenerState::micUnavailable(c.message);
        ASSERT_TRUE(fixture.pumpUntil([&] { return fixture.listener.state() == expected; }))
            << fixture.listener.state().message();
        EXPECT_EQ(fixture.input.opens.size(), c.opens);
        EXPECT_EQ(fixture.listener.state().logName(), "mic_unavailable");
    }
}

// These names are what the log records for each state.
TEST(VoiceListener, NamesItsStatesForTheLog) {
    EXPECT_EQ(VoiceListenerState::off().logName(), "off");
    EXPECT_EQ(VoiceListenerState::modelMissing().logName(), "model_missing");
    EXPECT_EQ(VoiceListenerState::loading().logName(), "loading");
    EXPECT_EQ(VoiceListenerState::listening().logName(), "listening");
    EXPECT_EQ(VoiceListenerState::micUnavailable("x").logName(), "mic_unavailable");
    // Two micUnavailable states differ when their messages differ, so a change of message alone
    // counts as a new state.
    EXPECT_NE(VoiceListenerState::micUnavailable("x"), VoiceListenerState::micUnavailable("y"));
    EXPECT_EQ(VoiceListenerState::micUnavailable("x"), VoiceListenerState::micUnavailable("x"));
}

}  // namespace
}  // namespace quorel
