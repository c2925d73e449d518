// "--list-mics", "--selftest" and "--probe" run as the user runs them, against the test sound
// server, with tones playing into the virtual microphone and the speakers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "support/forced_quantum.h"
#include "support/process_run.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProcessRun;
using testing::TestFolder;
using testing::TonePlayer;

class DiagnosticModesTest : public ::testing::Test {
  protected:
    ProcessRun quorel(const std::vector<std::string>& arguments, const std::string& name,
                      std::vector<std::string> environment = {}) {
        environment.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
        return ProcessRun(QUOREL_BINARY, folder_, arguments, name, environment);
    }
    fs::path recordings() const { return folder_ / "data" / "Quorel" / "Recordings"; }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    TestFolder folder_;
};

TEST_F(DiagnosticModesTest, WithoutASoundServerEachModeSaysSoAndFails) {
    TestFolder nowhere;  // no server listens here
    // Neither PipeWire nor a PulseAudio server listens there.
    const std::vector<std::string> noServer = {
        "PIPEWIRE_RUNTIME_DIR=" + nowhere.path().string(), "PIPEWIRE_REMOTE=pipewire-0",
        "PULSE_SERVER=unix:" + (nowhere.path() / "native").string()};
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string errPrefix;  // the server's error, then the mode's own line
        std::string errEnd;
    } cases[] = {
        // An unreadable device list is not an empty one.
        {{"--list-mics"}, 1, "", "list-mics: ", ""},
        {{"--probe"}, 2, "probe: no mic or no output device\n", "probe: ", ""},
        {{"--selftest", "2"}, 2, "", "selftest: ", "selftest: no input device\n"},
        {{"--selftest", "2", "--mic", "X"},
         2,
         "",
         "selftest: ",
         "selftest: no input device with UID X (see quorel --list-mics)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        auto run = quorel(c.arguments, "no-server", noServer);
        EXPECT_EQ(run.exitCode(), c.exitCode);
        EXPECT_EQ(run.out(), c.out);
        const std::string err = run.err();
        EXPECT_EQ(err.rfind(c.errPrefix, 0), 0u) << err;
        EXPECT_NE(err.find("sound server"), std::string::npos) << err;
        EXPECT_TRUE(err.ends_with(c.errEnd)) << err;
    }
    // The probe names the speech recogniser's CPU code this processor runs, whatever the sound
    // server: a level no lower than the baseline, with the instruction sets it uses.
    auto probe = quorel({"--probe"}, "no-server-cpu", noServer);
    EXPECT_EQ(probe.exitCode(), 2);
    EXPECT_TRUE(std::regex_search(
        probe.err(),
        std::regex("\nprobe: speech recogniser CPU code [a-z0-9_]+ \\([A-Z0-9_ ]*\\)\n")))
        << probe.err();
    EXPECT_FALSE(fs::exists(recordings()) && !fs::is_empty(recordings()));
}

TEST_F(DiagnosticModesTest, ListMicsShowsTheVirtualMicrophone) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto run = quorel({"--list-mics"}, "list");
    ASSERT_EQ(run.exitCode(), 0) << run.err();
    const auto listed = lines(run.out());
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        std::string("ci_mic\t1 ch\t") + testing::kMicDescription),
              listed.end())
        << run.out();
    for (const auto& line : listed) {
        EXPECT_TRUE(std::regex_match(line, std::regex("[^\t]+\t[1-9][0-9]* ch\t.+"))) << line;
        // Monitors of sinks are not microphones.
        EXPECT_EQ(line.find(".monitor\t"), std::string::npos) << line;
    }
}

TEST_F(DiagnosticModesTest, SelfTestWithAnUnknownMicrophoneEndsWithTheHint) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto run = quorel({"--selftest", "3", "--mic", "X"}, "unknown");
    ASSERT_EQ(run.exitCode(), 2);
    EXPECT_EQ(run.err(), "selftest: no input device with UID X (see quorel --list-mics)\n");
    EXPECT_EQ(run.out(), "");
    EXPECT_FALSE(fs::exists(recordings()) && !fs::is_empty(recordings()));
}

// Whether a failed self test failed only because the sound server skipped a cycle: its only
// failures are the interrupted status and gap or buffer-layout events (the audio lost is filled
// with silence and recorded, as it must be). A busy two-core CI machine does that now and then.
bool failedOnlyOnSkippedCycles(const nlohmann::json& report) {
    for (const auto& failure : report.at("failures")) {
        const std::string text = failure.get<std::string>();
        if (text != "status is interrupted" &&
            text.find("gap/overflow/error event(s)") == std::string::npos) {
            return false;
        }
    }
    for (const auto& event : report.at("events")) {
        const std::string type = event.at("type").get<std::string>();
        const bool lostCycle =
            type == "gap" ||
            (type == "capture_error" && event.at("details").value("reason", "") == "buffer_layout");
        if (type != "started" && type != "stopped" && !lostCycle) return false;
    }
    return true;
}

TEST_F(DiagnosticModesTest, SelfTestPassesWhileBothTracksHearATone) {
    QUOREL_REQUIRE_SOUND_SERVER();
    const testing::ForcedQuantum cycles(8192);
    ASSERT_TRUE(cycles.ok());
    // A clean 10 s recording is required; a run that lost a cycle of the sound server (and said
    // so) is tried again, at most five times in all. Any other failure fails at once. The virtual
    // machines the suite runs on stall a process for 90 ms and more about twice a minute.
    constexpr int kAttempts = 5;
    struct Finished {
        std::optional<int> exitCode;
        std::string out, err;
    } run;
    nlohmann::json report;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        TonePlayer voice(testing::kMicFeedSink, {440, 16, 0.5, 1});
        TonePlayer music(testing::kSpeakersSink, {1000, 16, 0.3, 2});
        ProcessRun process = quorel({"--selftest", "10"}, "selftest" + std::to_string(attempt));
        run.exitCode = process.exitCode(60s);
        run.out = process.out();
        run.err = process.err();
        if (run.exitCode == 1) {
            report = nlohmann::json::parse(run.out);
            if (failedOnlyOnSkippedCycles(report) && attempt < kAttempts) {
                std::printf("attempt %d lost a cycle of the sound server:\n%s\n", attempt,
                            report.at("events").dump().c_str());
                fs::remove_all(report.at("folder").get<std::string>());
                continue;
            }
        }
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        break;
    }

    report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("failures"), nlohmann::json::array());
    EXPECT_EQ(report.at("captureStatus"), "completed");
    EXPECT_EQ(report.at("microphone"), testing::kMicDescription);
    ASSERT_EQ(report.at("tracks").size(), 2u);
    for (const auto& track : report.at("tracks")) {
        EXPECT_EQ(track.at("file"), "000000.m4a");
        EXPECT_NEAR(track.at("durationMs").get<double>(), 10000, 1000);
        EXPECT_GT(track.at("peakDb").get<double>(), -30) << track;
        EXPECT_TRUE(track.contains("firstOnsetMs"));
    }
    EXPECT_TRUE(report.contains("durationDiffMs"));
    const fs::path folder = report.at("folder").get<std::string>();
    EXPECT_EQ(folder.parent_path(), recordings());
    EXPECT_TRUE(fs::exists(folder / "manifest.json"));
    EXPECT_TRUE(fs::exists(folder / "microphone" / "000000.m4a"));
    EXPECT_TRUE(fs::exists(folder / "system" / "000000.m4a"));
    EXPECT_EQ(run.err, "recording 10.0s with " + std::string(testing::kMicDescription) +
                           " \u2192 " + folder.string() + "\n");
    // Events are those of the manifest: started first, stopped by the user last.
    const auto& events = report.at("events");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().at("type"), "started");
    EXPECT_EQ(events.back().at("type"), "stopped");
    EXPECT_TRUE(events.back().contains("offsetMs"));
}

TEST_F(DiagnosticModesTest, ProbeCountsCallbacksInEveryMicrophoneArrangement) {
    QUOREL_REQUIRE_SOUND_SERVER();
    TonePlayer voice(testing::kMicFeedSink, {440, 25, 0.5, 1});
    TonePlayer music(testing::kSpeakersSink, {1000, 25, 0.3, 2});
    auto run = quorel({"--probe", "--mic", testing::kMicSource}, "probe");
    ASSERT_EQ(run.exitCode(90s), 0) << run.out() << run.err();
    const auto printed = lines(run.out());
    // PulseAudio does not schedule streams in groups: the engine, the voice stream and both.
    const bool pulse = testing::testSoundServer() == SoundServerKind::pulseaudio;
    ASSERT_EQ(printed.size(), pulse ? 5u : 9u) << run.out();
    EXPECT_EQ(run.err().rfind(
                  "probe: sound server " + soundServerName(testing::testSoundServer()) + " ", 0),
              0u)
        << run.err();
    EXPECT_EQ(printed[0], std::string("mic: ") + testing::kMicDescription + " [ci_mic]");
    EXPECT_EQ(printed[1],
              std::string("output: ") + testing::kSpeakersDescription + " [ci_speakers]");
    const std::regex measured(
        "(\\d [^ ].{0,32}) +callbacks (\\d+), frames (\\d+), peak (-?\\d+ dBFS|silent).*");
    for (std::size_t i = 2; i < printed.size(); ++i) {
        SCOPED_TRACE(printed[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(printed[i], match, measured));
        EXPECT_EQ(printed[i][34], ' ');  // the label column is 34 wide
        EXPECT_EQ(printed[i][0], static_cast<char>('1' + (i - 2)));
        EXPECT_GT(std::stoull(match[2]), 0u);
        EXPECT_GT(std::stoull(match[3]), 0u);
    }
}

}  // namespace
}  // namespace quorel
