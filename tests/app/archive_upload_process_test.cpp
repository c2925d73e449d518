// The whole recording-and-archive path: the synthetic recording uploaded by the upload worker to a
// real archive server process on loopback, over HTTP and HTTPS, with faults, without a key, killed
// mid-way and resumed, and with a segment damaged on disk.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app/quorel_run.h"
#include "core/storage/manifest_store.h"
#include "core/upload/upload_store.h"
#include "support/archive_server_process.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ArchiveServerProcess;
using testing::QuorelRun;
using testing::readFile;
using testing::TestFolder;

// Each test gets a fresh folder. runs numbers the processes synth1, synth2, and so on.
class ArchiveUploadProcessTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";
    int runs = 0;

    // Every run records into the same root, so a later --resume sees the recordings of earlier
    // runs. XDG_DATA_HOME points inside the test folder.
    std::unique_ptr<QuorelRun> synth(std::vector<std::string> arguments,
                                     std::vector<std::string> environment) {
        arguments.insert(arguments.begin(), {"--archive-synth", "--root", root.string()});
        environment.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        // The test process's own settings must not leak into the run.
        if (std::none_of(environment.begin(), environment.end(),
                         [](auto& e) { return e.rfind("QUOREL_API_KEY=", 0) == 0; })) {
            // An empty QUOREL_API_KEY is added unless the caller supplied one.
            environment.push_back("QUOREL_API_KEY=");
        }
        return std::make_unique<QuorelRun>(folder, arguments, "synth" + std::to_string(++runs),
                                           environment);
    }

    std::vector<std::filesystem::path> recordings() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            found.push_back(entry.path());
        // Sorting makes at(0) the same recording on every call.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Every segment of every local recording is on the server byte for byte, with its metadata.
    void expectArchived(const ArchiveServerProcess& server, const std::string& expectedStatus) {
        for (const auto& recording : recordings()) {
            const auto manifest = ManifestStore::read(recording);
            ASSERT_TRUE(manifest.ok()) << manifest.error();
            // The server keeps each recording under storage()/<id>. Parsing with exceptions off
            // turns missing or bad JSON into a non-object, so the assertion below reports it.
            const auto stored = server.storage() / manifest->id;
            const auto metadata =
                nlohmann::json::parse(readFile(stored / "metadata.json"), nullptr, false);
            ASSERT_TRUE(metadata.is_object()) << "no metadata for " << manifest->id;
            EXPECT_EQ(metadata["captureStatus"], expectedStatus);
            EXPECT_EQ(metadata["title"], manifest->title);
            for (const Track& track : manifest->tracks) {
                for (const Segment& segment : track.segments) {
                    EXPECT_EQ(readFile(stored / segment.file), readFile(recording / segment.file))
                        << segment.file;
                }
            }
            // Upload state is kept per recording and server URL. The recording counts as archived
            // only once completedAt is set and every segment is sent.
            const UploadState state = UploadStore::load(recording, server.url());
            EXPECT_TRUE(state.completedAt.has_value());
            for (const auto& [key, item] : state.segments)
                EXPECT_EQ(item.status, UploadState::Status::sent) << key;
        }
    }
};

// 65 s gives 3 segments on each of 2 tracks, so the worker must report 6/6 sent.
TEST_F(ArchiveUploadProcessTest, RecordsAndUploadsEverythingMetadataFirst) {
    ArchiveServerProcess server(folder, {});
    auto run =
        synth({"--seconds", "65", "--server", server.url(), "--wait-upload", "--timeout", "60"},
              {"QUOREL_API_KEY=" + server.key()});
    ASSERT_EQ(run->exitCode(90s), 0) << run->err();
    EXPECT_NE(run->err().find("] all uploads confirmed by the server\n"), std::string::npos)
        << run->err();
    const std::string id = recordings().at(0).filename().string();
    EXPECT_NE(run->err().find("] upload " + id + ": 6/6 sent, 0 waiting, 0 stuck DONE\n"),
              std::string::npos)
        << run->err();
    expectArchived(server, "completed");
    // The server saw the recording's metadata before any of its segments.
    const std::string log = server.log();
    // The first time the server log mentions this id must not be followed by "/tracks/". That
    // means the first request for the recording was not a segment upload.
    const auto first = log.find(id);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.compare(first + id.size(), 8, "/tracks/"), 0) << log;
}

TEST_F(ArchiveUploadProcessTest, ShuffledUploadsSurviveInjectedFaults) {
    // About 30% of requests fail with a 5xx, a 429 or a dropped connection. The fixed seed repeats
    // the pattern on every run. Uploads are also shuffled, and every segment must still arrive
    // exactly.
    ArchiveServerProcess server(folder, {.extraArguments = {"--fault-rate", "0.3", "--faults",
                                                            "5xx,429,drop", "--seed", "20261213"}});
    auto run = synth({"--seconds", "65", "--shuffle", "--server", server.url(), "--wait-upload",
                      "--timeout", "150"},
                     {"QUOREL_API_KEY=" + server.key()});
    ASSERT_EQ(run->exitCode(180s), 0) << run->err();
    expectArchived(server, "completed");
}

// The fixture supplies an empty key. Nothing is uploaded, so --wait-upload runs out its 3 s
// timeout and exits with 3. The server's storage must be absent or empty.
TEST_F(ArchiveUploadProcessTest, WithoutAKeyNothingIsSentAndTheRunTimesOut) {
    ArchiveServerProcess server(folder, {});
    auto run =
        synth({"--seconds", "5", "--server", server.url(), "--wait-upload", "--timeout", "3"}, {});
    ASSERT_EQ(run->exitCode(30s), 3) << run->err();
    EXPECT_NE(
        run->err().find("] upload problem: Add an API key in Settings to upload recordings.\n"),
        std::string::npos)
        << run->err();
    EXPECT_NE(run->err().find("] timed out with uploads pending\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(server.storage()) &&
                 !std::filesystem::is_empty(server.storage()));
}

// --timeout 0 leaves no time to wait, so the run exits with 3 and logs the timeout.
TEST_F(ArchiveUploadProcessTest, ResumeWithoutTimeLeftTimesOutAtOnce) {
    ArchiveServerProcess server(folder, {});
    auto run = synth({"--resume", "--server", server.url(), "--timeout", "0"},
                     {"QUOREL_API_KEY=" + server.key()});
    ASSERT_EQ(run->exitCode(10s), 3) << run->err();
    EXPECT_NE(run->err().find("] timed out with uploads pending\n"), std::string::npos)
        << run->err();
}

// The wait checks for root before listing, because recordings() throws if root is missing.
TEST_F(ArchiveUploadProcessTest, AKilledRunIsRepairedAndFinishedByResume) {
    ArchiveServerProcess server(folder, {});
    auto run = synth({"--seconds", "95", "--speed", "20", "--server", server.url()},
                     {"QUOREL_API_KEY=" + server.key()});
    // At 20x a 95 s recording takes about 4.75 s: stop it after its first segment.
    ASSERT_TRUE(testing::eventually(
        [&] {
            const auto made =
                std::filesystem::exists(root) ? recordings() : std::vector<std::filesystem::path>{};
            return !made.empty() && std::filesystem::exists(made[0] / "microphone/000000.m4a");
        },
        20s));
    // The extra 300 ms lets the recording run a little past its first segment before the kill.
    std::this_thread::sleep_for(300ms);
    run->signal(SIGKILL);
    run->exitCode(10s);

    // Resume must name the killed recording in its recovered list, repair it, and finish its
    // uploads. The interrupted recording is archived as "partial".
    auto resume = synth({"--resume", "--server", server.url(), "--timeout", "60"},
                        {"QUOREL_API_KEY=" + server.key()});
    ASSERT_EQ(resume->exitCode(90s), 0) << resume->err();
    EXPECT_NE(resume->err().find("] recovered after restart: [\"" +
                                 recordings().at(0).filename().string() + "\"]"),
              std::string::npos)
        << resume->err();
    expectArchived(server, "partial");
}

TEST_F(ArchiveUploadProcessTest, AChangedSegmentIsMarkedCorruptAndNotSent) {
    // 35 s gives a 30 s and a 5 s segment per track, four in all. No server is given, so nothing
    // is uploaded yet.
    auto record = synth({"--seconds", "35"}, {});
    ASSERT_EQ(record->exitCode(60s), 0) << record->err();
    const auto recording = recordings().at(0);
    const auto damaged = recording / "system/000001.m4a";
    std::string bytes = readFile(damaged);
    // XOR with 0x55 changes the middle byte but keeps the file size, so the damage shows in the
    // hash rather than in the size.
    bytes[bytes.size() / 2] ^= 0x55;
    testing::writeFile(damaged, bytes);

    ArchiveServerProcess server(folder, {});
    auto run = synth({"--resume", "--server", server.url(), "--timeout", "5"},
                     {"QUOREL_API_KEY=" + server.key()});
    ASSERT_EQ(run->exitCode(30s), 3) << run->err();
    // Three segments upload. The damaged one is held as corrupt and never sent. Its state key is
    // "<track>/<sequence>", here "system/1".
    EXPECT_NE(run->err().find(
                  ": 3/4 sent, 0 waiting, 1 stuck (The segment file changed on this computer)\n"),
              std::string::npos)
        << run->err();
    const UploadState state = UploadStore::load(recording, server.url());
    const auto item = state.segments.at("system/1");
    EXPECT_EQ(item.status, UploadState::Status::corrupt);
    EXPECT_EQ(item.lastError, "The segment file changed on this computer");
    EXPECT_FALSE(
        std::filesystem::exists(server.storage() / recording.filename() / "system/000001.m4a"));
    EXPECT_TRUE(
        std::filesystem::exists(server.storage() / recording.filename() / "system/000000.m4a"));
}

// Without a CA file the self-signed HTTPS server is refused: the certificate error is logged and
// the run times out with exit code 3. The recording itself was still made and completed. A resume
// that passes the server's certificate in QUOREL_CA_FILE then uploads it.
TEST_F(ArchiveUploadProcessTest, ASelfSignedServerIsTrustedOnlyWithItsCertificate) {
    ArchiveServerProcess::Options options;
    options.tls = true;
    ArchiveServerProcess server(folder, options);
    ASSERT_EQ(server.url().rfind("https://", 0), 0u) << server.url();
    auto refused =
        synth({"--seconds", "2", "--server", server.url(), "--wait-upload", "--timeout", "4"},
              {"QUOREL_API_KEY=" + server.key()});
    ASSERT_EQ(refused->exitCode(30s), 3) << refused->err();
    EXPECT_NE(refused->err().find("(The server's certificate is not trusted;"), std::string::npos)
        << refused->err();

    auto trusted = synth(
        {"--resume", "--server", server.url(), "--timeout", "30"},
        {"QUOREL_API_KEY=" + server.key(), "QUOREL_CA_FILE=" + server.certificate().string()});
    ASSERT_EQ(trusted->exitCode(60s), 0) << trusted->err();
    expectArchived(server, "completed");
}

}  // namespace
}  // namespace quorel
