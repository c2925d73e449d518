// Runs the built quorel executable as a user would, each time with data and runtime folders of
// its own.

#include <gtest/gtest.h>

#include "app/command_line_help.h"
#include "app/quorel_run.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::readFile;
using testing::TestFolder;

using testing::eventually;
using testing::kExitTimeout;
using testing::kStartTimeout;
using testing::QuorelRun;

// Each process gets data, runtime and config folders inside one temporary folder through XDG
// variables, so runs never touch the user's own folders. Processes in one test share these
// folders, which is what lets a second start find the first.
class QuorelProcessTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path dataHome = folder / "data";
    std::filesystem::path runtimeDir = folder / "runtime";
    std::filesystem::path configHome = folder / "config";
    int runs = 0;

    void SetUp() override {
        std::filesystem::create_directories(dataHome);
        std::filesystem::create_directories(runtimeDir);
        // The runtime folder is given owner-only access before any process starts in it.
        std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
        // Nothing here records or reaches a real server: detection off, an address that refuses.
        std::filesystem::create_directories(configHome / "Quorel");
        testing::writeFile(configHome / "Quorel" / "settings.json",
                           R"({"serverURL": "http://127.0.0.1:9", "meetingDetectionMode": "off"})");
    }

    // Leaving the arguments empty starts the application itself rather than a one-off mode.
    std::unique_ptr<QuorelRun> start(const std::vector<std::string>& arguments = {}) {
        return std::make_unique<QuorelRun>(
            folder, arguments, "run" + std::to_string(++runs),
            std::vector<std::string>{"XDG_DATA_HOME=" + dataHome.string(),
                                     "XDG_CONFIG_HOME=" + configHome.string(),
                                     "XDG_RUNTIME_DIR=" + runtimeDir.string()});
    }

    std::filesystem::path appFolder() const { return dataHome / "Quorel"; }
    std::filesystem::path lockFile() const { return appFolder() / ".quorel.lock"; }
    std::filesystem::path socketFile() const { return runtimeDir / "quorel.sock"; }
    std::string log() const { return readFile(appFolder() / "Logs" / "quorel.log"); }

    // Each search resumes one character past the last match, so overlapping occurrences are
    // counted too. Callers compare counts taken before and after an action to tell new log lines
    // from old ones.
    std::size_t logCount(const std::string& text) const {
        const std::string content = log();
        std::size_t count = 0;
        for (auto at = content.find(text); at != std::string::npos;
             at = content.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // Starts the application and waits until it is up and holds the lock.
    std::unique_ptr<QuorelRun> startApplication() {
        // Counting first means a start line from an earlier run in the same folder is not taken as
        // this one's.
        const std::size_t before = logCount("[INFO] [lifecycle] Quorel started");
        auto app = start();
        // The lock file holds the owner's pid plus a newline. Matching it proves this process
        // holds the lock, not merely that a lock file exists.
        const std::string pidLine = std::to_string(app->pid()) + "\n";
        EXPECT_TRUE(eventually(
            [&] {
                return logCount("[INFO] [lifecycle] Quorel started") > before &&
                       readFile(lockFile()) == pidLine;
            },
            kStartTimeout))
            << "log:\n"
            << log() << "stderr:\n"
            << app->err();
        return app;
    }

    void terminate(QuorelRun& app, int signal) {
        const std::size_t before = logCount("[INFO] [app] Quorel terminated cleanly");
        app.signal(signal);
        EXPECT_EQ(app.exitCode(), 0) << app.err();
        // Without a display it says where recordings go, whether a second start woke it, and
        // that it stopped.
        const std::string out = app.out();
        EXPECT_EQ(
            out.rfind(
                "Quorel is running without a display: recordings in " +
                    (dataHome / "Quorel" / "Recordings").string() +
                    ", uploading to http://127.0.0.1:9, meeting detection off, voice commands "
                    "off, sound server ",
                0),
            0u)
            << out;
        // The test command's sound server is the one the program records through.
        if (testing::checkSoundServer().available) {
            EXPECT_NE(
                out.find(", sound server " + soundServerName(testing::testSoundServer()) + " "),
                std::string::npos)
                << out;
        }
        EXPECT_TRUE(out.ends_with("Quorel stopped\n")) << out;
        EXPECT_EQ(logCount("[INFO] [app] Quorel terminated cleanly"), before + 1) << log();
        // symlink_status also detects a socket entry that no longer answers, so a stale leftover
        // would fail this check.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketFile())));
    }
};

TEST_F(QuorelProcessTest, VoiceModesReportOnTheirStreamsWithTheirStatus) {
    const std::string heading =
        "| Scenario | Start attempts | Stop attempts | Missed | False starts | False stops | "
        "Latency median | Latency p95 |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- |\n";
    testing::writeFile(folder / "some.jsonl",
                       R"({"action":"stop","at":"2026-03-05T09:14:07Z","id":"c1",)"
                       R"("kind":"command","latency_ms":640,"scenario":"desk"})"
                       "\n");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // Covered cases: no log gives the heading only; one record gives one row; a folder path gives
    // status 2 and a read error; the voice test without a downloaded model gives status 2. None of
    // them may create the application's lock.
    const std::vector<Case> cases = {
        // The default log does not exist yet.
        {{"--trial-report"}, 0, heading, ""},
        {{"--trial-report", (folder / "some.jsonl").string()},
         0,
         heading + "| desk | 0 | 1 | 0 | 0 | 0 | 640 ms | 640 ms |\n",
         ""},
        {{"--trial-report", folder.path().string()},
         2,
         "",
         "trial-report: " + folder.path().string() + ": read failed: Is a directory\n"},
        {{"--voice-test", "--model", "small", "x.wav"},
         2,
         "",
         "voice-test: model small is not downloaded; open Quorel \u2192 Settings \u2192 Voice, or "
         "run with the app once\n"},
    };
    for (const auto& c : cases) {
        auto run = start(c.arguments);
        // The last argument identifies which case failed.
        EXPECT_EQ(run->exitCode(), c.status) << c.arguments.back();
        EXPECT_EQ(run->out(), c.out) << c.arguments.back();
        EXPECT_EQ(run->err(), c.err) << c.arguments.back();
    }
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

TEST_F(QuorelProcessTest, HelpListsEveryModeAndLeaves) {
    // Also after other arguments, and ahead of --version.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"--autostart", "5", "--help"}, {"--help", "--version"}};
    for (const auto& arguments : cases) {
        auto run = start(arguments);
        EXPECT_EQ(run->exitCode(), 0) << run->err();
        EXPECT_EQ(run->err(), "");
        const std::string out = run->out();
        for (const auto& list : {CommandLineHelp::modes(), CommandLineHelp::applicationOptions()}) {
            for (const auto& mode : list) {
                // Each synopsis must begin a line indented by two spaces and be followed by a
                // space, so one synopsis that is a prefix of another cannot pass by accident.
                EXPECT_NE(out.find("\n  " + std::string(mode.synopsis) + " "), std::string::npos)
                    << mode.option << " missing from:\n"
                    << out;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

TEST_F(QuorelProcessTest, AnArgumentTheApplicationDoesNotTakeIsRefused) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "quorel: unknown option '--bogus' (see quorel --help)\n"},
        {{"--autostart", "5", "-x"}, "quorel: unknown option '-x' (see quorel --help)\n"},
        {{"--autostart", "soon"}, "quorel: unexpected argument 'soon' (see quorel --help)\n"},
    };
    for (const auto& [arguments, err] : cases) {
        auto run = start(arguments);
        // Unknown options and stray arguments give status 2 even after a valid --autostart value,
        // with nothing on stdout.
        EXPECT_EQ(run->exitCode(), 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run->out(), "");
        EXPECT_EQ(run->err(), err);
    }
    // The application never started: it left no lock.
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

TEST_F(QuorelProcessTest, VersionIsTheProjectVersion) {
    auto run = start({"--version"});
    EXPECT_EQ(run->exitCode(), 0) << run->err();
    EXPECT_EQ(run->out(), std::string("quorel ") + QUOREL_PROJECT_VERSION + "\n");
    EXPECT_EQ(run->err(), "");
    // An earlier mode still wins.
    auto usage = start({"--version", "--download-model"});
    // Here --download-model without a name produces its usage line and status 2, not the version.
    EXPECT_EQ(usage->exitCode(), 2);
    EXPECT_EQ(usage->out(), "usage: Quorel --download-model turbo|small\n");
}

TEST_F(QuorelProcessTest, DownloadModelWithoutAKnownNamePrintsUsage) {
    // Names are matched exactly: a different case, an unknown name, an empty name or a missing
    // name all produce the usage line.
    const std::vector<std::vector<std::string>> cases = {
        {"--download-model"},
        {"--download-model", "Turbo"},
        {"--download-model", "large"},
        {"--download-model", ""},
    };
    for (const auto& arguments : cases) {
        auto run = start(arguments);
        EXPECT_EQ(run->exitCode(), 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run->out(), "usage: Quorel --download-model turbo|small\n");
        EXPECT_EQ(run->err(), "");
    }
}

TEST_F(QuorelProcessTest, SecondStartWakesTheFirstAndLeaves) {
    auto first = startApplication();
    EXPECT_TRUE(std::filesystem::is_socket(socketFile()));

    auto second = start();
    const auto started = Clock::now();
    EXPECT_EQ(second->exitCode(), 0) << second->err();
    // The second start must hand off over the socket and exit quickly and silently, while the
    // first logs the request exactly once.
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(second->err(), "");
    EXPECT_TRUE(eventually(
        [&] { return logCount("[INFO] [app] reopen requested by a second instance") == 1; }, 5s))
        << log();
    // Still the only owner, still running.
    EXPECT_EQ(readFile(lockFile()), std::to_string(first->pid()) + "\n");
    EXPECT_EQ(logCount("Quorel started"), 1u);
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(eventually(
        [&] { return first->out().find("Quorel is already running") != std::string::npos; }, 5s))
        << first->out();

    terminate(*first, SIGTERM);
}

TEST_F(QuorelProcessTest, InterruptEndsTheApplicationCleanly) {
    auto app = startApplication();
    terminate(*app, SIGINT);
    // The lock went with it: the next start runs.
    auto next = startApplication();
    terminate(*next, SIGTERM);
}

TEST_F(QuorelProcessTest, StartsAfterACopyThatWasKilled) {
    auto killed = startApplication();
    killed->signal(SIGKILL);
    // SIGKILL leaves no exit status (nullopt) and leaves the socket file behind. The next
    // application must still become the owner and accept a second start through that path.
    EXPECT_EQ(killed->exitCode(), std::nullopt);
    ASSERT_TRUE(std::filesystem::is_socket(socketFile()));  // left behind

    auto app = startApplication();
    auto second = start();
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(
        eventually([&] { return logCount("reopen requested by a second instance") == 1; }, 5s))
        << log();
    terminate(*app, SIGTERM);
}

TEST_F(QuorelProcessTest, StartsWithoutAUsableLockFile) {
    // With a folder in the lock file's place, the application still has to start and log once.
    std::filesystem::create_directories(lockFile());  // a folder where the file should be
    auto app = start();
    EXPECT_TRUE(eventually([&] { return logCount("Quorel started") == 1; }, kStartTimeout))
        << app->err();
    terminate(*app, SIGTERM);
}

}  // namespace
}  // namespace quorel
