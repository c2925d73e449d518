/*
 * Runs ListenerWorker end to end with a scripted recogniser. Synthetic audio of silence and a tone
 * is fed in, the worker's segmenter cuts it into utterances, the recogniser answers each utterance
 * with the next queued Transcription, and the worker's callback records the parsed command, the
 * utterance's end time and the generation. Every fixture begins generation 1 and loads a model
 * before a test feeds anything. Tests stay in step with the worker through waitUntilIdle and
 * waitUntilSegmented, and with the recogniser through hold, waitForStarted and release, so that
 * they can fix how many utterances are waiting while recognition is busy. Audio and results tagged
 * with a generation other than the active one are dropped.
 */
#include "core/voice/listener_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/voice/scripted_recognizer.h"

namespace quorel {
namespace {

using testing::RecognizerScript;
using testing::ScriptedLoader;

// One thousand seconds in nanoseconds; a later stream is fed at kStart plus an offset so that its
// times come after earlier ones.
constexpr std::uint64_t kStart = 1'000'000'000'000;  // host time of the first sample
constexpr std::size_t kFrame = SpeechSegmenter::frameLength;

// Audio that the segmenter cuts into one utterance per call of add(): 32 quiet frames, 10 frames
// of a loud tone, 25 quiet frames (the utterance ends after 20 of them).
class Speech {
  public:
    // Each call appends 67 segmenter frames and records the tone's end time, counted as if the
    // audio were fed from kStart; a test that feeds it later adds its offset, as the echo test
    // does with 10 s.
    Speech& add() {
        silence(32);
        loudEnds_.push_back(kStart + nanosAt(samples_.size() + 10 * kFrame));
        for (std::size_t i = 0; i < 10 * kFrame; ++i) {
            // A 300 Hz sine at 16 kHz with amplitude 0.5, whose peak of 20·log10(0.5) ≈ −6.0 dBFS
            // is what the debug output reports.
            const double phase = 2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / 16000.0;
            samples_.push_back(static_cast<float>(0.5 * std::sin(phase)));
        }
        // 25 quiet frames are more than the 20 that end an utterance, so each add() closes its own
        // utterance before the next tone.
        silence(25);
        return *this;
    }
    Speech& silence(std::size_t frames) {
        samples_.insert(samples_.end(), frames * kFrame, 0.0F);
        return *this;
    }
    const std::vector<float>& samples() const { return samples_; }
    // The host time at which each utterance's tone ended.
    const std::vector<std::uint64_t>& loudEnds() const { return loudEnds_; }

  private:
    // Multiplies before dividing so that whole samples stay exact: 160 samples give 10,000,000 ns.
    static std::uint64_t nanosAt(std::size_t sample) { return sample * 1'000'000'000ULL / 16000; }
    std::vector<float> samples_;
    std::vector<std::uint64_t> loudEnds_;
};

// One call of the command callback: the command, the end time of the utterance it came from, and
// the generation it was delivered for.
struct Delivery {
    VoiceCommand command;
    std::uint64_t endNanos;
    std::uint64_t generation;
};

// A worker with a scripted recogniser loaded, recording what it delivers.
struct WorkerFixture {
    // The constructor makes generation 1 active before any feed and waits for the model to load;
    // loaded stays empty if the callback never ran, and holds an inner nullopt on success or a
    // message on failure.
    explicit WorkerFixture(bool debug = false, EchoCanceller::Factory echoCanceller = {})
        : worker(
              loader,
              [this](const VoiceCommand& command, std::uint64_t endNanos,
                     std::uint64_t generation) {
                  // The callback takes the same mutex as delivered(), so a test reading the list
                  // gets a consistent copy even while the worker may still be delivering.
                  std::lock_guard guard(mutex);
                  deliveries.push_back({command, endNanos, generation});
              },
              debug, debugOut, std::move(echoCanceller)) {
        worker.begin(1);
        std::optional<std::optional<std::string>> loaded;
        worker.loadModel(VoiceModel::small, "/models/ggml-small.bin",
                         [&](const std::optional<std::string>& failure) { loaded = failure; });
        worker.waitUntilIdle();
        EXPECT_TRUE(loaded.has_value() && !*loaded) << "the scripted model loads";
    }

    std::vector<Delivery> delivered() {
        std::lock_guard guard(mutex);
        return deliveries;
    }

    std::shared_ptr<RecognizerScript> script = std::make_shared<RecognizerScript>();
    ScriptedLoader loader{script};
    std::ostringstream debugOut;
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    // Declared last, so it is built after the loader, the output stream, the mutex and the list
    // its callback uses, and destroyed before them.
    ListenerWorker worker;
};

// The fields go in as text, the recognition time in ms (the figure the debug lines report) and the
// no-speech probability.
Transcription heard(std::string text, float noSpeech = 0.0F, std::int64_t ms = 0) {
    return Transcription{std::move(text), ms, noSpeech};
}

// One utterance leads to one recognition; projectCounts of {1} shows that the recogniser was given
// the catalog's single project, and the end time is that of the tone, not of the silence after it.
TEST(ListenerWorker, RecognisesAnUtteranceAndDeliversItsCommand) {
    WorkerFixture fixture;
    fixture.worker.setCatalog(ProjectCatalog({Project{"p1", "Alfa", {}, std::nullopt}}));
    fixture.script->answer(heard("Quorel pradėk projektą alfa"));
    Speech speech;
    speech.add();
    fixture.worker.feed(speech.samples(), kStart, 1);
    fixture.worker.waitUntilIdle();

    EXPECT_EQ(fixture.loader.requests().size(), 1u);
    EXPECT_EQ(fixture.loader.requests()[0].file, "/models/ggml-small.bin");
    EXPECT_EQ(fixture.worker.loadedModel(), VoiceModel::small);
    ASSERT_EQ(fixture.script->heard().size(), 1u);
    EXPECT_EQ(fixture.script->projectCounts(), std::vector<std::size_t>{1});
    const auto deliveries = fixture.delivered();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].command.kind(), VoiceCommand::Kind::start);
    ASSERT_TRUE(deliveries[0].command.projectMatch());
    EXPECT_EQ(deliveries[0].command.projectMatch()->kind(), ProjectMatch::Kind::matched);
    EXPECT_EQ(deliveries[0].endNanos, speech.loudEnds()[0]);
    EXPECT_EQ(deliveries[0].generation, 1u);
}

// Four answers are queued but only three are used. Holding the recogniser after it has started the
// first utterance, and waiting until all three are segmented, leaves one utterance in recognition
// and one waiting, so the third is dropped.
TEST(ListenerWorker, DropsAThirdUtteranceWhileTwoAreWaiting) {
    WorkerFixture fixture;
    for (int i = 0; i < 4; ++i) fixture.script->answer(heard("Quorel sustabdyk"));
    fixture.script->hold();
    Speech speech;
    speech.add().add().add();
    fixture.worker.feed(speech.samples(), kStart, 1);
    ASSERT_TRUE(fixture.script->waitForStarted(1));
    fixture.worker.waitUntilSegmented();
    fixture.script->release();
    fixture.worker.waitUntilIdle();

    EXPECT_EQ(fixture.script->heard().size(), 2u);
    const auto deliveries = fixture.delivered();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].endNanos, speech.loudEnds()[0]);
    EXPECT_EQ(deliveries[1].endNanos, speech.loudEnds()[1]);

    // Once the two are done, the next utterance is recognised again.
    Speech later;
    later.add();
    // Fed 60 s later so that its times follow the first stream; the queue has emptied, so this
    // utterance is heard again.
    fixture.worker.feed(later.samples(), kStart + 60'000'000'000ULL, 1);
    fixture.worker.waitUntilIdle();
    EXPECT_EQ(fixture.script->heard().size(), 3u);
    EXPECT_EQ(fixture.delivered().size(), 3u);
}

TEST(ListenerWorker, IgnoresTextTheRecogniserThinksIsNoSpeech) {
    struct Case {
        float noSpeech;
        bool delivered;
    };
    // 0.59 is delivered and 0.6 is not, so text whose no-speech probability is 0.6 or more is
    // recognised but yields no command.
    for (const Case& c :
         {Case{0.0F, true}, Case{0.59F, true}, Case{0.6F, false}, Case{0.95F, false}}) {
        SCOPED_TRACE(c.noSpeech);
        WorkerFixture fixture;
        fixture.script->answer(heard("Quorel pradėk", c.noSpeech));
        Speech speech;
        speech.add();
        fixture.worker.feed(speech.samples(), kStart, 1);
        fixture.worker.waitUntilIdle();
        EXPECT_EQ(fixture.script->heard().size(), 1u);
        EXPECT_EQ(fixture.delivered().size(), c.delivered ? 1u : 0u);
    }
}

TEST(ListenerWorker, DropsWorkOfAnEarlierGeneration) {
    {
        SCOPED_TRACE("audio of an earlier generation is not even segmented");
        WorkerFixture fixture;
        // With generation 2 active, audio tagged 1 is dropped before segmentation, so the
        // recogniser hears nothing.
        fixture.worker.begin(2);
        fixture.script->answer(heard("Quorel pradėk"));
        Speech speech;
        speech.add();
        fixture.worker.feed(speech.samples(), kStart, 1);
        fixture.worker.waitUntilIdle();
        EXPECT_TRUE(fixture.script->heard().empty());
        EXPECT_TRUE(fixture.delivered().empty());
    }
    {
        SCOPED_TRACE("a command recognised after the generation changed is not delivered");
        WorkerFixture fixture;
        fixture.script->answer(heard("Quorel pradėk"));
        fixture.script->answer(heard("Quorel pradėk"));
        fixture.script->hold();
        Speech speech;
        speech.add().add();
        fixture.worker.feed(speech.samples(), kStart, 1);
        ASSERT_TRUE(fixture.script->waitForStarted(1));
        fixture.worker.waitUntilSegmented();
        // Switched while the first utterance is held in recognition: its result is not delivered,
        // and the second, still waiting, is dropped without being recognised.
        fixture.worker.setActiveGeneration(2);
        fixture.script->release();
        fixture.worker.waitUntilIdle();
        // The first was being recognised; the second waited and is not recognised at all.
        EXPECT_EQ(fixture.script->heard().size(), 1u);
        EXPECT_TRUE(fixture.delivered().empty());
    }
}

TEST(ListenerWorker, JoinsALoneWakeWordOnlyWithinTheGeneration) {
    WorkerFixture fixture;
    fixture.script->answer(heard("Quorel."));
    fixture.script->answer(heard("pradėk"));
    Speech first;
    first.add();
    fixture.worker.feed(first.samples(), kStart, 1);
    fixture.worker.waitUntilIdle();
    // A new generation forgets the wake word: the command alone is no command.
    fixture.worker.begin(2);
    Speech second;
    second.add();
    // At 62,500 ns per 16 kHz sample, the second stream starts right where the first one ended.
    fixture.worker.feed(second.samples(), kStart + first.samples().size() * 62'500ULL, 2);
    fixture.worker.waitUntilIdle();
    EXPECT_EQ(fixture.script->heard().size(), 2u);
    EXPECT_TRUE(fixture.delivered().empty());

    // Within one generation the two are joined.
    fixture.script->answer(heard("Quorel"));
    fixture.script->answer(heard("pradėk"));
    Speech both;
    both.add().add();
    // Two utterances in one feed, 100 s later; the lone "Quorel" is joined with the following
    // "pradėk" into one start.
    fixture.worker.feed(both.samples(), kStart + 100'000'000'000ULL, 2);
    fixture.worker.waitUntilIdle();
    ASSERT_EQ(fixture.delivered().size(), 1u);
    EXPECT_EQ(fixture.delivered()[0].command, VoiceCommand::start(ProjectMatch::none()));
}

TEST(ListenerWorker, WritesDebugLinesForALoneWakeWord) {
    WorkerFixture fixture(/*debug=*/true);
    fixture.script->answer(heard("Quorel", 0.1F, 123));
    Speech speech;
    speech.add();  // 32 + 10 + 25 frames: 32160 samples, over the 32000 of one level line
    fixture.worker.feed(speech.samples(), kStart, 1);
    // "Quorel" alone parses to no command, so the last line reports the Transcription's 123 ms;
    // the 67 frames hold 32160 samples, which puts the frame at 480 samples, and 40 frames of 480
    // samples make the 1.20 s.
    fixture.worker.waitUntilIdle();
    // The utterance: 12 frames of pre-roll (the two onset frames included), the other 8 loud
    // frames and the 20 quiet ones that end it.
    EXPECT_EQ(fixture.debugOut.str(),
              "[voice] input peak -6.0 dBFS\n"
              "[voice] utterance 1.20 s\n"
              "[voice] no command in 123 ms\n");
}

// An utterance the recogniser took for a command without telling which is delivered to no
// command handler: it goes to the unsure handler, and the debug output says so.
TEST(ListenerWorker, TellsTheUnsureHandlerInsteadOfDeliveringACommand) {
    // The transcription has no text and a no-speech probability of 1.0, above the 0.6 cutoff, yet
    // its unsure flag still sends it to the unsure handler with the tone's end time and
    // generation.
    WorkerFixture fixture(/*debug=*/true);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unsure;
    fixture.worker.setUnsureHandler([&](std::uint64_t endNanos, std::uint64_t generation) {
        unsure.emplace_back(endNanos, generation);
    });
    Transcription doubtful = heard("", 1.0F, 45);
    doubtful.unsure = true;
    fixture.script->answer(doubtful);
    Speech speech;
    speech.add();
    fixture.worker.feed(speech.samples(), kStart, 1);
    fixture.worker.waitUntilIdle();

    EXPECT_TRUE(fixture.delivered().empty());
    ASSERT_EQ(unsure.size(), 1u);
    EXPECT_EQ(unsure[0].first, speech.loudEnds()[0]);
    EXPECT_EQ(unsure[0].second, 1u);
    EXPECT_NE(fixture.debugOut.str().find("[voice] Not sure what you said (45 ms)\n"),
              std::string::npos)
        << fixture.debugOut.str();
}

TEST(ListenerWorker, WritesNoDebugLinesUnlessAsked) {
    WorkerFixture fixture;
    fixture.script->answer(heard("Quorel pradėk"));
    Speech speech;
    speech.add();
    fixture.worker.feed(speech.samples(), kStart, 1);
    fixture.worker.waitUntilIdle();
    EXPECT_EQ(fixture.delivered().size(), 1u);
    EXPECT_EQ(fixture.debugOut.str(), "");

    EXPECT_TRUE(ListenerWorker::debugRequested("1"));
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "1 "})
        EXPECT_FALSE(ListenerWorker::debugRequested(value)) << (value ? value : "(unset)");
}

// Silences every microphone frame while the far end was loud in the last 100 ms (its echo's
// tail): an echo canceller at its best.
class SilencingCanceller : public EchoCanceller {
  public:
    void addFarEnd(std::span<const float, frameSamples> frame) override {
        const bool loud =
            std::any_of(frame.begin(), frame.end(), [](float v) { return std::fabs(v) > 0.01F; });
        // Counts far-end frames since the last loud one (any sample above 0.01); the count starts
        // at 100, so the microphone passes through untouched until the far end has first been
        // loud.
        framesSinceLoud_ = loud ? 0 : framesSinceLoud_ + 1;
    }
    void process(std::span<float, frameSamples> frame) override {
        // Fewer than 10 frames since a loud one is the 100 ms echo tail of the class comment.
        if (framesSinceLoud_ < 10) std::fill(frame.begin(), frame.end(), 0.0F);
    }

  private:
    int framesSinceLoud_ = 100;
};

TEST(ListenerWorker, HearsTheMicrophoneWithTheFarEndsEchoRemoved) {
    WorkerFixture fixture(/*debug=*/true, [] { return std::make_unique<SilencingCanceller>(); });
    ASSERT_TRUE(fixture.worker.removesEcho());
    fixture.script->answer(heard("Quorel sustabdyk"));
    // The far end says it and the microphone hears its echo: nothing is recognised.
    Speech speech;
    speech.add();
    Speech farEnd = speech;
    // The extra 40 frames keep the far end ahead of the microphone's last samples, since echo
    // removal holds microphone frames until their far end, 30 ms ahead, has arrived.
    farEnd.silence(40);
    // In blocks of 100 ms, as the sound server delivers them.
    const auto block = [](const Speech& audio, std::size_t at) {
        const auto& all = audio.samples();
        // min clips the last block at the end of the audio.
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, all.size()));
        return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(at), end);
    };
    const auto nanosAt = [](std::size_t at) { return kStart + at * 62'500ULL; };
    for (std::size_t at = 0; at < farEnd.samples().size(); at += 1600) {
        fixture.worker.feedFarEnd(block(farEnd, at), nanosAt(at), 1);
        if (at < speech.samples().size()) fixture.worker.feed(block(speech, at), nanosAt(at), 1);
    }
    fixture.worker.waitUntilIdle();
    EXPECT_TRUE(fixture.script->heard().empty());
    // The silenced input peaks at −120.0 dBFS while each source is shown at the tone's −6.0; this
    // line appears because over 32000 samples were heard.
    EXPECT_EQ(fixture.debugOut.str(),
              "[voice] input peak -120.0 dBFS (microphone -6.0 dBFS, system audio -6.0 dBFS)\n");

    // The user says it while the far end is silent: heard and delivered, at its own time.
    const std::uint64_t later = kStart + 10'000'000'000ULL;
    // A silent far end of the same length: its first 10 frames are still muted, but they fall
    // within the 32 quiet frames before the tone, so the speech comes through whole.
    fixture.worker.feedFarEnd(std::vector<float>(speech.samples().size(), 0.0F), later, 1);
    fixture.worker.feed(speech.samples(), later, 1);
    fixture.worker.waitUntilIdle();
    ASSERT_EQ(fixture.script->heard().size(), 1u);
    const auto deliveries = fixture.delivered();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].endNanos, speech.loudEnds()[0] + 10'000'000'000ULL);

    // Without a canceller the far end is not taken.
    WorkerFixture plain;
    // With no canceller factory the worker reports that it removes no echo.
    EXPECT_FALSE(plain.worker.removesEcho());
}

TEST(ListenerWorker, LoadsAModelOnceAndReportsAFailure) {
    auto script = std::make_shared<RecognizerScript>();
    ScriptedLoader loader(script);
    std::ostringstream out;
    // An empty delivery callback and no begin() call: this test only loads models.
    ListenerWorker worker(loader, {}, false, out);
    std::vector<std::optional<std::string>> results;
    const auto record = [&](const std::optional<std::string>& failure) {
        results.push_back(failure);
    };
    worker.loadModel(VoiceModel::basic, {}, record);
    // A request for the model already loaded reaches the loader once but still reports success to
    // its callback.
    worker.loadModel(VoiceModel::basic, {}, record);  // already loaded: not loaded again
    worker.waitUntilIdle();
    EXPECT_EQ(loader.requests().size(), 1u);
    EXPECT_EQ(worker.loadedModel(), VoiceModel::basic);

    loader.fail("Cannot load the speech model at /m/ggml-small.bin");
    worker.loadModel(VoiceModel::small, "/m/ggml-small.bin", record);
    worker.waitUntilIdle();
    // After the failed load no model is loaded, not even the basic one that was loaded before.
    EXPECT_EQ(worker.loadedModel(), std::nullopt) << "the old model is dropped before loading";
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{
                           std::nullopt, std::nullopt,
                           "Cannot load the speech model at /m/ggml-small.bin"}));

    loader.fail(std::nullopt);
    worker.loadModel(VoiceModel::small, "/m/ggml-small.bin", record);
    // The queued load still reaches the loader, bringing requests to 3, but releasing afterwards
    // leaves no model loaded.
    worker.releaseModelAndWait();
    EXPECT_EQ(worker.loadedModel(), std::nullopt);
    EXPECT_EQ(loader.requests().size(), 3u);
}

}  // namespace
}  // namespace quorel
