// Voice commands as a user meets them: the resident program, started without a display with voice
// commands on and the built-in model, hears spoken commands in the test microphone of the tests'
// sound server, starts a recording, files it under a project of the archive server's list, stops
// it and archives it. Speech that is no command does nothing, and neither does a command that the
// far end of a call says on the speakers and the microphone picks up as echo.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/quorel_run.h"
#include "core/recording/recording_manifest.h"
#include "core/storage/manifest_store.h"
#include "core/voice/voice_event_log.h"
#include "scoped_env.h"
#include "support/archive_server_process.h"
#include "support/forced_quantum.h"
#include "support/output_lines.h"
#include "support/sound_server.h"
#include "support/spoken_clip.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ArchiveServerProcess;
using testing::contains;
using testing::eventually;
using testing::lineStartingWith;
using testing::QuorelRun;
using testing::readFile;
using testing::ScopedEnv;
using testing::TestFolder;
using testing::wordAfter;

namespace fs = std::filesystem;

constexpr auto kListening = 30s;
constexpr auto kHeard = 20s;
constexpr auto kSaved = 20s;
constexpr auto kUploaded = 40s;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class VoiceCommandEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        QUOREL_REQUIRE_SOUND_SERVER();
        QUOREL_REQUIRE_SPEECH_SYNTHESIZER();
        fs::create_directories(home_);
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        const nlohmann::json projects = {
            {"projects",
             {{{"id", "p-alpha"}, {"name", "Alfa"}, {"voiceAliases", {"Alpha"}}},
              {{"id", "p-horizon"}, {"name", "Horizontas"}, {"voiceAliases", {"Horizon"}}},
              {{"id", "p-rytas"}, {"name", "Rytas"}, {"voiceAliases", nlohmann::json::array()}}}}};
        testing::writeFile(folder_ / "projects.json", projects.dump());
        server_ = std::make_unique<ArchiveServerProcess>(
            folder_, ArchiveServerProcess::Options{
                         .key = "voice-key",
                         .extraArguments = {"--projects", (folder_ / "projects.json").string()},
                         .tls = true});
        ASSERT_FALSE(server_->url().empty());
        const nlohmann::json settings = {{"serverURL", server_->url()},
                                         {"meetingDetectionMode", "off"},
                                         {"listeningEnabled", true},
                                         {"voiceModel", "basic"},
                                         {"setupCompleted", true}};
        testing::writeFile(config_ / "Quorel" / "settings.json", settings.dump(2));
    }

    std::unique_ptr<QuorelRun> startQuorel() {
        auto run = std::make_unique<QuorelRun>(
            folder_, std::vector<std::string>{}, "quorel",
            std::vector<std::string>{
                "HOME=" + home_.string(), "XDG_CONFIG_HOME=" + config_.string(),
                "XDG_DATA_HOME=" + data_.string(), "XDG_STATE_HOME=" + (folder_ / "state").string(),
                "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                "XDG_RUNTIME_DIR=" + runtime_.string(), "QUOREL_API_KEY=" + server_->key(),
                "QUOREL_CA_FILE=" + server_->certificate().string(), "QUOREL_VOICE_DEBUG=1"});
        const bool listening = eventually(
            [&] { return contains(run->out(), "Voice commands: listening\n"); }, kListening);
        EXPECT_TRUE(listening) << report(*run);
        EXPECT_TRUE(contains(run->out(), "voice commands on (model basic)")) << report(*run);
        return run;
    }

    // Speaks `text` into the test microphone and waits until it has been played.
    void say(const std::string& text, const std::string& voice) {
        const auto clip = testing::speak(text, voice, 150);
        ASSERT_TRUE(clip.ok()) << clip.error;
        const fs::path wav = folder_ / ("said-" + std::to_string(++said_) + ".wav");
        // A short pause on both sides, as between sentences.
        std::vector<float> samples(testing::SpokenClip::kSampleRate / 2, 0.0F);
        samples.insert(samples.end(), clip.samples.begin(), clip.samples.end());
        samples.insert(samples.end(), testing::SpokenClip::kSampleRate, 0.0F);
        ASSERT_TRUE(testing::writeWav(wav, samples));
        const auto played = testing::runCommand(
            {"paplay", std::string("--device=") + testing::kMicFeedSink, wav.string()}, 20s);
        ASSERT_EQ(played.exitCode, 0) << played.err;
    }

    // Plays `text` on the speakers (the default output: the far end of a call) `times` times, a
    // second apart; returns when it has been played.
    void playOnSpeakers(const std::string& text, const std::string& voice, int times) {
        const auto clip = testing::speak(text, voice, 150);
        ASSERT_TRUE(clip.ok()) << clip.error;
        std::vector<float> samples;
        for (int i = 0; i < times; ++i) {
            samples.insert(samples.end(), clip.samples.begin(), clip.samples.end());
            samples.insert(samples.end(), testing::SpokenClip::kSampleRate, 0.0F);
        }
        const fs::path wav = folder_ / ("far-end-" + std::to_string(++said_) + ".wav");
        ASSERT_TRUE(testing::writeWav(wav, samples));
        const auto played = testing::runCommand(
            {"paplay", std::string("--device=") + testing::kSpeakersSink, wav.string()}, 60s);
        ASSERT_EQ(played.exitCode, 0) << played.err;
    }

    // Says `text` until the program's output has `expected` once more than before (a spoken
    // command can be lost to a skipped cycle of a loaded machine: it is repeated, as a user
    // would); at most three times.
    bool sayUntil(const std::string& text, const std::string& voice, QuorelRun& run,
                  const std::string& expected) {
        const std::size_t before = count(run.out(), expected);
        for (int attempt = 0; attempt < 3; ++attempt) {
            say(text, voice);
            if (eventually([&] { return count(run.out(), expected) > before; }, kHeard / 3))
                return true;
        }
        return false;
    }

    std::string report(QuorelRun& run) const {
        return "stdout:\n" + run.out() + "stderr:\n" + run.err() + "log:\n" +
               readFile(data_ / "Quorel" / "Logs" / "quorel.log") + "server log:\n" +
               server_->log();
    }

    fs::path recordings() const { return data_ / "Quorel" / "Recordings"; }

    TestFolder folder_;
    fs::path home_ = folder_ / "home";
    fs::path config_ = folder_ / "config";
    fs::path data_ = folder_ / "data";
    fs::path runtime_ = folder_ / "runtime";
    ScopedEnv noDisplay_{"DISPLAY", nullptr};
    ScopedEnv noWayland_{"WAYLAND_DISPLAY", nullptr};
    std::unique_ptr<ArchiveServerProcess> server_;
    int said_ = 0;
};

// Started, filed and stopped by voice, in English and in Lithuanian, and archived.
TEST_F(VoiceCommandEndToEnd, SpokenCommandsStartFileAndStopARecording) {
    testing::ForcedQuantum quantum(8192);  // a clean recording on a loaded machine
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;

    // A sentence that is no command does nothing.
    say("the weather is nice today", "en-us");
    ASSERT_TRUE(eventually([&] { return contains(quorel->err(), "[voice] "); }, kHeard))
        << report(*quorel);
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(contains(quorel->out(), "Voice command:")) << report(*quorel);
    EXPECT_FALSE(contains(quorel->out(), "Recording started")) << report(*quorel);

    ASSERT_TRUE(sayUntil("quorel start recording", "en-us", *quorel, "Recording started: "))
        << report(*quorel);
    const auto startedLine = lineStartingWith(quorel->out(), "Recording started: ");
    ASSERT_TRUE(startedLine);
    EXPECT_TRUE(contains(*startedLine, "(voice)")) << *startedLine;
    const std::string id = wordAfter(*startedLine, "Recording started: ");

    ASSERT_TRUE(sayUntil("Quorel, projektas alfa", "lt", *quorel, "Voice command: assign"))
        << report(*quorel);
    ASSERT_TRUE(sayUntil("Quorel, sustabdyk", "lt", *quorel, "Recording saved: "))
        << report(*quorel);
    const auto savedLine = lineStartingWith(quorel->out(), "Recording saved: ");
    ASSERT_TRUE(savedLine);
    EXPECT_TRUE(contains(*savedLine, id)) << *savedLine;

    const auto manifest = ManifestStore::read(recordings() / id);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest.value().projectId, "p-alpha");
    EXPECT_EQ(manifest.value().projectName, "Alfa");
    ASSERT_TRUE(
        eventually([&] { return contains(quorel->out(), "Recording uploaded: " + id); }, kUploaded))
        << report(*quorel);

    // The voice event log holds the three commands with their outcomes (a repeated command that
    // came too late is logged as ignored and left out here).
    const auto events = VoiceEventLog(data_ / "Quorel" / "Voice" / "voice-events.jsonl").readAll();
    ASSERT_TRUE(events.ok());
    std::vector<std::string> actions;
    for (const auto& event : events.value()) {
        if (event.kind != VoiceEvent::Kind::command || event.action == "ignore") continue;
        actions.push_back(event.action.value_or("?"));
        EXPECT_EQ(event.recordingId, id);
        EXPECT_TRUE(event.latencyMs);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"start", "assign", "stop"}));

    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(), 0) << report(*quorel);
}

// The Lithuanian start command, and the English stop.
TEST_F(VoiceCommandEndToEnd, LithuanianStartAndEnglishStop) {
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;
    ASSERT_TRUE(sayUntil("Quorel, pradėk įrašymą", "lt", *quorel, "Recording started: "))
        << report(*quorel);
    ASSERT_TRUE(sayUntil("quorel stop", "en-us", *quorel, "Recording saved: ")) << report(*quorel);
    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(), 0) << report(*quorel);
}

// The British voice's start, which the acoustic model once heard as a stop, must never stop a
// recording: said while recording it is a start (ignored: already recording) or "not sure". The
// Lithuanian stop with the word for the recording, once heard as a start, stops it.
TEST_F(VoiceCommandEndToEnd, BritishStartNeverStopsAndLithuanianStopWithItsObjectDoes) {
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;
    ASSERT_TRUE(sayUntil("quorel start recording", "en-us", *quorel, "Recording started: "))
        << report(*quorel);
    for (int time = 1; time <= 2; ++time) {
        const std::size_t before = count(quorel->out(), "Voice command: ");
        say("Quorel, start recording", "en");
        ASSERT_TRUE(eventually([&] { return count(quorel->out(), "Voice command: ") > before; },
                               kHeard / 3))
            << report(*quorel);
    }
    EXPECT_FALSE(contains(quorel->out(), "Voice command: stop")) << report(*quorel);
    EXPECT_FALSE(contains(quorel->out(), "Recording saved: ")) << report(*quorel);
    ASSERT_TRUE(sayUntil("Quorel, sustabdyk įrašymą", "lt", *quorel, "Recording saved: "))
        << report(*quorel);
    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(), 0) << report(*quorel);
}

// Words after a start that name no project ("please") start a recording without one: they were
// heard as the closest project's name ("Rytas").
TEST_F(VoiceCommandEndToEnd, WordsAfterAStartNameNoProject) {
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;
    ASSERT_TRUE(sayUntil("Quorel start recording please", "en-us", *quorel, "Recording started: "))
        << report(*quorel);
    const auto startedLine = lineStartingWith(quorel->out(), "Recording started: ");
    ASSERT_TRUE(startedLine);
    const std::string id = wordAfter(*startedLine, "Recording started: ");
    ASSERT_TRUE(sayUntil("quorel stop", "en-us", *quorel, "Recording saved: ")) << report(*quorel);
    const auto manifest = ManifestStore::read(recordings() / id);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest.value().projectId, std::nullopt) << report(*quorel);
    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(), 0) << report(*quorel);
}

// The highest of the values that follow `label` on the lines of `text` starting with `prefix`
// ("[voice] input peak -31.0 dBFS (microphone -12.5 dBFS, …)"); none if there is none.
std::optional<double> highest(const std::string& text, const std::string& prefix,
                              const std::string& label) {
    std::optional<double> best;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        const auto at = line.find(label);
        if (at == std::string::npos) continue;
        const double value = std::stod(line.substr(at + label.size()));
        if (!best || value > *best) best = value;
    }
    return best;
}

// The echo of the speakers in the microphone, as a laptop's built-in microphone hears the call
// on its speakers: the speakers' monitor looped into the test microphone's feed at a level of
// its own (the loopback's stream volume). Unloaded on destruction.
class SpeakerEcho {
  public:
    explicit SpeakerEcho(const std::string& volume) {
        auto loaded = testing::loadModule(
            "module-loopback", {std::string("source=") + testing::kSystemAudioSource,
                                std::string("sink=") + testing::kMicFeedSink, "latency_msec=40",
                                "source_dont_move=true", "sink_dont_move=true"});
        if (!loaded) {
            error_ = loaded.error();
            return;
        }
        module_ = *loaded;
        // The loopback's stream into the feed sink: the only one there in a test that runs alone.
        const bool found = eventually(
            [&] {
                const auto sinks = testing::pactl({"list", "sinks", "short"});
                const auto inputs = testing::pactl({"list", "sink-inputs", "short"});
                std::string feedIndex;
                std::istringstream sinkLines(sinks.out);
                for (std::string line; std::getline(sinkLines, line);) {
                    std::istringstream fields(line);
                    std::string index, name;
                    fields >> index >> name;
                    if (name == testing::kMicFeedSink) feedIndex = index;
                }
                std::istringstream inputLines(inputs.out);
                for (std::string line; std::getline(inputLines, line);) {
                    std::istringstream fields(line);
                    std::string index, sink;
                    fields >> index >> sink;
                    if (!feedIndex.empty() && sink == feedIndex) {
                        const auto set = testing::pactl({"set-sink-input-volume", index, volume});
                        return set.exitCode == 0;
                    }
                }
                return false;
            },
            10s);
        if (!found) error_ = "no loopback stream into " + std::string(testing::kMicFeedSink);
    }
    ~SpeakerEcho() {
        if (module_) testing::unloadModule(*module_);
    }
    SpeakerEcho(const SpeakerEcho&) = delete;
    SpeakerEcho& operator=(const SpeakerEcho&) = delete;

    const std::string& error() const { return error_; }

  private:
    std::optional<uint32_t> module_;
    std::string error_;
};

// The far end of a call says a command on the speakers, and the microphone hears its echo at the
// level a laptop's built-in microphone would: the listener takes no command from it. The user
// then says the command while the far end goes on talking, and is obeyed.
TEST_F(VoiceCommandEndToEnd, TheFarEndOnTheSpeakersIsNoCommand) {
    testing::ForcedQuantum quantum(8192);
    ASSERT_TRUE(quantum.ok());
    auto quorel = startQuorel();
    if (HasFailure()) return;
    // About −20 dB: the echo of a talker at full level peaks near −20 dBFS in the microphone.
    SpeakerEcho echo("45%");
    ASSERT_EQ(echo.error(), "");

    const std::size_t heardBefore = quorel->err().size();
    playOnSpeakers("quorel start recording", "en-us", 3);
    if (HasFailure()) return;
    std::this_thread::sleep_for(3s);
    const std::string heard = quorel->err().substr(heardBefore);
    std::cout << "What the listener heard while the far end spoke:\n" << heard;
    const auto microphone = highest(heard, "[voice] input peak", "(microphone ");
    const auto left = highest(heard, "[voice] input peak ", "[voice] input peak ");
    ASSERT_TRUE(microphone && left) << "no level lines with the far end in:\n" << heard;
    RecordProperty("far_end_in_microphone_dbfs", std::to_string(*microphone));
    RecordProperty("after_echo_removal_dbfs", std::to_string(*left));
    std::cout << "far-end command in the microphone: peak " << *microphone
              << " dBFS; after echo removal: peak " << *left << " dBFS\n";
    // The echo was there to be heard, as loud as the test meant.
    EXPECT_GT(*microphone, -30.0);
    EXPECT_FALSE(contains(quorel->out(), "Voice command:")) << report(*quorel);
    EXPECT_FALSE(contains(quorel->out(), "Recording started")) << report(*quorel);

    // The user speaks over the far end.
    const auto talk = testing::speak(
        "so about the budget for next year, I think we need another meeting with the team", "en-us",
        140);
    ASSERT_TRUE(talk.ok()) << talk.error;
    ASSERT_TRUE(testing::writeWav(folder_ / "talk.wav", talk.samples));
    std::atomic<bool> talking{true};
    std::thread farEnd([&] {
        while (talking) {
            testing::runCommand({"paplay", std::string("--device=") + testing::kSpeakersSink,
                                 (folder_ / "talk.wav").string()},
                                30s);
        }
    });
    const std::size_t talkBefore = quorel->err().size();
    const bool obeyed = sayUntil("quorel start recording", "en-us", *quorel, "Recording started: ");
    talking = false;
    farEnd.join();
    std::cout << "What the listener heard while the user spoke over the far end:\n"
              << quorel->err().substr(talkBefore);
    EXPECT_TRUE(obeyed) << report(*quorel);

    quorel->signal(SIGTERM);
    EXPECT_EQ(quorel->exitCode(), 0) << report(*quorel);
}

}  // namespace
}  // namespace quorel
