/*
 * Checks AudioProcessReader::snapshotProcesses, which takes the stream list from a
 * ScriptedAudioSource and looks each stream's process up in a FakeProc directory. It merges a
 * process's running streams into one entry with its pid, name, whether it captures or plays, and
 * its executable. The fixture lays out zoom, two chromium processes (a parent and a child), mpv,
 * and the reader's own pid. Each case sets the script and compares the reading. lastError must be
 * empty exactly when a reading comes back.
 */
#include "meeting_monitor/audio_process_reader.h"

#include <gtest/gtest.h>

#include "meeting_monitor/fake_proc.h"
#include "meeting_monitor/proc_directory.h"
#include "meeting_monitor/scripted_audio_source.h"

namespace quorel {
namespace {

using testing::capturing;
using testing::FakeProc;
using testing::playing;
using testing::ScriptedAudioSource;

// Passed to the reader as its own pid; streams of this pid are left out of every reading.
constexpr std::int32_t kOwnPID = 4000;

class AudioProcessReaderTest : public ::testing::Test {
  protected:
    // proc_ and script_ are declared before reader_, so both exist when reader_ is built from
    // them. Sharing script_ lets each case change what the source reports.
    AudioProcessReaderTest()
        : script_(std::make_shared<ScriptedAudioSource::Script>()),
          reader_(std::make_unique<ScriptedAudioSource>(script_),
                  std::make_unique<ProcDirectory>(proc_.root()), kOwnPID) {
        // The processes are added after the reader is built; they only have to be present when a
        // snapshot is taken.
        proc_.add(100, 1, "/opt/zoom/zoom");
        proc_.add(200, 199, "/usr/lib/chromium/chromium");
        proc_.add(199, 1, "/usr/lib/chromium/chromium");
        proc_.add(300, 1, "/usr/bin/mpv");
        proc_.add(kOwnPID, 1, "/usr/bin/quorel");
    }

    FakeProc proc_;
    std::shared_ptr<ScriptedAudioSource::Script> script_;
    AudioProcessReader reader_;
};

TEST_F(AudioProcessReaderTest, MergesRunningStreamsPerProcess) {
    struct Case {
        const char* what;
        std::optional<std::vector<AudioStream>> streams;
        std::optional<AudioProcessReading> expected;
    };
    const std::optional<std::string> zoomExe = "/opt/zoom/zoom";
    const std::optional<std::string> chromiumExe = "/usr/lib/chromium/chromium";
    const std::optional<std::string> mpvExe = "/usr/bin/mpv";
    // A reading holds entries of {pid, name, captures, plays, executable} and an incomplete flag.
    // Entries follow the listing order. A pid that is not in the directory is kept only if its
    // stream reports a name, and then it has no executable.
    const std::vector<Case> cases = {
        {"nothing plays", std::vector<AudioStream>{}, AudioProcessReading{}},
        {"list unreadable", std::nullopt, std::nullopt},
        {"capture and playback of one process, in listing order",
         std::vector<AudioStream>{playing(300, {"mpv"}), capturing(100, {}),
                                  playing(100, {"ZoomWebviewHost"})},
         AudioProcessReading{
             {{300, "mpv", false, true, mpvExe}, {100, "zoom", true, true, zoomExe}}, false}},
        {"paused streams do not count",
         std::vector<AudioStream>{playing(200, {"chromium"}, false), capturing(100, {}, false),
                                  capturing(200, {"chromium"})},
         AudioProcessReading{{{200, "chromium", true, false, chromiumExe}}, false}},
        {"without a pid, with an invalid one, or of this process",
         std::vector<AudioStream>{
             capturing(0, {"zoom"}),
             playing(-3, {"zoom"}),
             {7, AudioStream::Direction::capture, std::nullopt, true, {"zoom"}},
             capturing(kOwnPID, {"zoom"})},
         AudioProcessReading{}},
        {"a reported identity the catalogue knows wins over the executable",
         std::vector<AudioStream>{capturing(300, {"", "zoom"})},
         AudioProcessReading{{{300, "zoom", true, false, mpvExe}}, false}},
        {"an unreadable stream makes the reading incomplete",
         std::vector<AudioStream>{capturing(100, {}), playing(300, {}, std::nullopt)},
         AudioProcessReading{{{100, "zoom", true, false, zoomExe}}, true}},
        {"only unreadable streams: no reading",
         std::vector<AudioStream>{playing(300, {}, std::nullopt)}, std::nullopt},
        {"a vanished process with nothing reported is left out",
         std::vector<AudioStream>{capturing(9999, {}), capturing(9998, {"parec"})},
         AudioProcessReading{{{9998, "parec", true, false, std::nullopt}}, false}},
    };
    // The cases run in turn on the same reader, so each one also shows that nothing carries over
    // from the case before.
    for (const auto& c : cases) {
        script_->set(c.streams);
        EXPECT_EQ(reader_.snapshotProcesses(), c.expected) << c.what;
        EXPECT_EQ(reader_.lastError().empty(), c.expected.has_value()) << c.what;
    }
    // An unreadable list leaves its own error text in lastError.
    script_->set(std::nullopt);
    reader_.snapshotProcesses();
    EXPECT_EQ(reader_.lastError(), "registry unreachable");
}

}  // namespace
}  // namespace quorel
