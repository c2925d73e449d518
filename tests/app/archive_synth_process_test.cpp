// The synthetic recording mode run as a process: its output, exit codes, and what a process
// killed at any moment leaves behind.

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>

#include "app/quorel_run.h"
#include "core/storage/manifest_store.h"
#include "media/segmented_track_writer.h"
#include "support/decoded_audio.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::DecodedAudio;
using testing::QuorelRun;
using testing::TestFolder;

// Each test gets a fresh TestFolder, and root is the recordings folder inside it. runs counts the
// processes started, so each one gets a distinct name: run1, run2, and so on.
class ArchiveSynthProcessTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";
    int runs = 0;

    // Every process is put into --archive-synth mode here. It is given XDG_DATA_HOME pointing at a
    // data folder inside the test folder rather than one outside it.
    std::unique_ptr<QuorelRun> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "--archive-synth");
        return std::make_unique<QuorelRun>(
            folder, arguments, "run" + std::to_string(++runs),
            std::vector<std::string>{"XDG_DATA_HOME=" + (folder / "data").string()});
    }

    // Entries come back in directory order, unsorted. The directory_iterator constructor throws if
    // root does not exist, so this is only called after a run has had the chance to create root.
    std::vector<std::filesystem::path> recordings() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            found.push_back(entry.path());
        return found;
    }
};

// A one-second recording at speed 4 must print only the new recording's path on stdout. It must
// also write exactly two timestamped lines on stderr. regex_match has to cover the whole of
// stderr, so any extra line fails the test. Both the id and the path come from the single folder
// the run created under root.
TEST_F(ArchiveSynthProcessTest, PrintsTheFolderAndLogsToStandardError) {
    auto run = start({"--root", root.string(), "--seconds", "1", "--speed", "4"});
    ASSERT_EQ(run->exitCode(30s), 0) << run->err();
    const auto made = recordings();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(run->out(), made[0].string() + "\n");
    const std::string id = made[0].filename().string();
    // The first line reads "recording <id> for 1 s at 4.0× speed → <path>" and the second
    // "recorded 1 + 1 segments, 1000 ms". Each starts with a UTC timestamp of the form
    // [YYYY-MM-DDTHH:MM:SSZ].
    const std::regex log(
        "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] recording " + id +
        " for 1 s at 4\\.0\u00D7 speed \u2192 " + made[0].string() +
        "\n\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] recorded 1 \\+ 1 segments, 1000 ms\n");
    // FFmpeg's own chatter must not reach the user.
    EXPECT_TRUE(std::regex_match(run->err(), log)) << run->err();
}

// Usage errors must exit with 2 and a failed recording with 1, and no case may print anything on
// stdout. Writing the file "blocked" puts a regular file where the root folder would go, so
// creating the recording folder fails.
TEST_F(ArchiveSynthProcessTest, ExitCodesForUsageAndFailures) {
    testing::writeFile(folder / "blocked", "x");
    // In the second case --root is the last token and has no value, so it counts as missing.
    // Non-finite seconds such as "inf" are a usage error.
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        {{}, 2, "archive-synth: --root DIR is required\n"},
        {{"--seconds", "5", "--root"}, 2, "archive-synth: --root DIR is required\n"},
        {{"--root", root.string(), "--seconds", "inf"}, 2, "archive-synth: --seconds must be"},
        {{"--root", (folder / "blocked").string(), "--seconds", "1"},
         1,
         "] recording failed: mkdir failed: "},
    };
    // Each case runs in its own process. The expected message only has to appear somewhere in
    // stderr.
    for (const auto& [arguments, code, message] : cases) {
        auto run = start(arguments);
        EXPECT_EQ(run->exitCode(30s), code) << ::testing::PrintToString(arguments);
        EXPECT_NE(run->err().find(message), std::string::npos) << run->err();
        EXPECT_EQ(run->out(), "");
    }
}

// --resume on a root holding no recordings logs an empty recovered list and exits with 0. No new
// recording is made, even though --seconds 1 is given.
TEST_F(ArchiveSynthProcessTest, ResumeOnAnEmptyRootRecordsNothing) {
    auto run = start({"--root", root.string(), "--resume", "--seconds", "1"});
    ASSERT_EQ(run->exitCode(30s), 0) << run->err();
    EXPECT_NE(run->err().find("] recovered after restart: []\n"), std::string::npos) << run->err();
    EXPECT_EQ(run->out(), "");
    EXPECT_TRUE(recordings().empty());
}

// Kills recordings at random moments, then repairs them. Every segment file that exists must decode
// and end up in its manifest with its true size and hash; nothing half-written carries a final
// name; the segments that were being written come back salvaged, and decode too.
TEST_F(ArchiveSynthProcessTest, KilledRecordingsLoseNothingPublished) {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer there are fewer kills, and each one can come later.
    const int kRuns = 6;
    const int kMaxDelayMs = 6000;
#else
    const int kRuns = 24;
    const int kMaxDelayMs = 2500;
#endif
    // A fixed seed makes the sequence of kill delays the same on every run of the test.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay(0, kMaxDelayMs);
    for (int i = 0; i < kRuns; ++i) {
        // Each run asks for 95 s but is killed after at most kMaxDelayMs milliseconds. That is far
        // short of 95 s, so every recording is interrupted part-way.
        auto run = start({"--root", root.string(), "--seconds", "95"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        run->signal(SIGKILL);
        // This reaps the killed process before the next one starts. Its exit code means nothing
        // after SIGKILL, so it is ignored.
        run->exitCode(10s);
    }

    // Before repair: every published file already decodes.
    std::size_t published = 0;
    // This counts every .m4a file present before repair. A track folder that was never created is
    // skipped. Each file must already decode to at least one frame.
    for (const auto& recording : recordings()) {
        for (const char* track : {"microphone", "system"}) {
            if (!std::filesystem::exists(recording / track)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(recording / track)) {
                if (entry.path().extension() != ".m4a") continue;
                ++published;
                const auto decoded = DecodedAudio::read(entry.path());
                EXPECT_EQ(decoded.error, "") << entry.path();
                EXPECT_GT(decoded.decodedFrames(), 0) << entry.path();
            }
        }
    }
    EXPECT_GT(published, 0u) << "no run lived long enough to finish a segment";

    // A single resume process repairs every recording under root.
    auto resume = start({"--root", root.string(), "--resume"});
    ASSERT_EQ(resume->exitCode(60s), 0) << resume->err();
    EXPECT_NE(resume->err().find("] recovered after restart: ["), std::string::npos);

    std::size_t listed = 0;
    std::size_t salvaged = 0;
    for (const auto& recording : recordings()) {
        SCOPED_TRACE(recording.string());
        // A recording with no readable manifest is checked separately and then skipped.
        const auto manifest = ManifestStore::read(recording);
        if (!manifest.ok()) {
            // Killed before the first save: no audio can have been published yet.
            for (const char* track : {"microphone", "system"}) {
                if (!std::filesystem::exists(recording / track)) continue;
                for (const auto& entry : std::filesystem::directory_iterator(recording / track)) {
                    EXPECT_NE(entry.path().extension(), ".m4a") << entry.path();
                }
            }
            continue;
        }
        EXPECT_TRUE(manifest->captureStatus == CaptureStatus::partial ||
                    manifest->captureStatus == CaptureStatus::completed);
        for (const Track& track : manifest->tracks) {
            std::set<std::string> onDisk;
            // Names are built as "<track.file>/<name>" so they compare directly with
            // Segment::file.
            for (const auto& entry : std::filesystem::directory_iterator(recording / track.file)) {
                if (entry.path().extension() == ".m4a")
                    onDisk.insert(track.file + "/" + entry.path().filename().string());
            }
            std::set<std::string> inManifest;
            // Segments must be contiguous: each startFrame equals the previous startFrame plus
            // frames. For example, a first segment of 1,440,000 frames forces the second to start
            // at 1,440,000.
            std::int64_t nextFrame = 0;
            for (const Segment& s : track.segments) {
                inManifest.insert(s.file);
                EXPECT_EQ(s.startFrame, nextFrame) << s.file;
                nextFrame = s.startFrame + s.frames;
                // Size and sha256 are recomputed from the file on disk and must equal what the
                // manifest recorded.
                const auto hash = SegmentedTrackWriter::hash(recording / s.file);
                ASSERT_TRUE(hash.ok()) << s.file;
                EXPECT_EQ(hash->byteSize, s.byteSize) << s.file;
                EXPECT_EQ(hash->sha256, s.sha256) << s.file;
            }
            // Set equality means no .m4a on disk is missing from the manifest, and no listed
            // segment is missing from disk.
            EXPECT_EQ(inManifest, onDisk);
            listed += inManifest.size();
        }
        // Each salvaged event names its file in details["file"], and that file must decode without
        // error.
        for (const RecordingEvent& event : manifest->events) {
            if (event.type != RecordingEvent::Kind::salvaged) continue;
            ++salvaged;
            const auto decoded = DecodedAudio::read(recording / event.details.at("file"));
            EXPECT_EQ(decoded.error, "") << event.details.at("file");
        }
    }
    // Everything published before the kills, and the segments that were being written.
    EXPECT_EQ(listed, published + salvaged);
    // The test also fails if no kill landed while a segment had enough audio written to be
    // salvaged.
    EXPECT_GT(salvaged, 0u) << "no run was killed with a second of a segment written";

    // A second repair finds nothing left to do.
    auto again = start({"--root", root.string(), "--resume"});
    // The second repair must exit 0 and report an empty recovered list.
    ASSERT_EQ(again->exitCode(60s), 0);
    EXPECT_NE(again->err().find("] recovered after restart: []\n"), std::string::npos)
        << again->err();
}

}  // namespace
}  // namespace quorel
