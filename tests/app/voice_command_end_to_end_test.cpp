// Voice commands as a user meets them: the resident program, started without a display with voice
// commands on and the built-in model, hears spoken commands in the test microphone of the tests'
// sound server, starts a recording, files it under a project of the archive server's list, stops
// it and archives it. Speech that is no command does nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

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
              {{"id", "p-horizon"}, {"name", "Horizontas"}, {"voiceAliases", {"Horizon"}}}}}};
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

}  // namespace
}  // namespace quorel
