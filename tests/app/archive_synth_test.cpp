/*
 * Tests the synthetic recording mode inside the test process. ArchiveSynthArguments::from turns a
 * command line into nothing when --archive-synth is absent, into parsed arguments, or into a Usage
 * message. ArchiveSynth::record then writes one recording folder under root and returns its path.
 * Along the way it calls the given callback once per finished segment, or once when there is no
 * audio. The tests read the result back through ManifestStore and decode the segments with
 * DecodedAudio, measuring tones and silence. ArchiveSynth::run maps a failed recording to exit
 * code 1.
 */
#include "app/archive_synth.h"

#include <gtest/gtest.h>

#include "core/storage/manifest_store.h"
#include "media/segmented_track_writer.h"
#include "support/decoded_audio.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::DecodedAudio;
using testing::TestFolder;

// "quorel" is prepended as the program name, so the cases list only the real arguments.
std::optional<ArchiveSynthArguments::Parsed> parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quorel");
    return ArchiveSynthArguments::from(CommandLine(arguments));
}

// Each case gives the changes from a default ArchiveSynthArguments; root is set separately. The
// first occurrence of an option wins. A value that does not parse completely ("abc", " 5", "5s")
// or is absent leaves the default. String options take the next token even if it starts with "--",
// so "--server --projectId" sets server to "--projectId". "--seconds --root r" fails to parse
// "--root" as seconds, but root is still "r". A negative --seconds and a non-finite --speed do not
// make a Usage.
TEST(ArchiveSynthArguments, ParsesFirstOccurrencesAndFallsBackToDefaults) {
    struct Case {
        std::vector<std::string> arguments;
        std::function<void(ArchiveSynthArguments&)> expect;  // changes from the defaults
    };
    const std::vector<Case> cases = {
        {{"--archive-synth", "--root", "r"}, [](auto&) {}},
        {{"--archive-synth", "--root", "a", "--root", "b"}, [](auto&) {}},
        {{"--archive-synth", "--root", "r", "--seconds", "2.5"}, [](auto& a) { a.seconds = 2.5; }},
        {{"--archive-synth", "--root", "r", "--seconds", "-3"}, [](auto& a) { a.seconds = -3; }},
        {{"--archive-synth", "--root", "r", "--seconds", "abc"}, [](auto&) {}},
        {{"--archive-synth", "--root", "r", "--seconds", " 5"}, [](auto&) {}},
        {{"--archive-synth", "--root", "r", "--seconds", "5s"}, [](auto&) {}},
        {{"--archive-synth", "--root", "r", "--seconds"}, [](auto&) {}},
        {{"--archive-synth", "--seconds", "--root", "r"}, [](auto&) {}},
        {{"--archive-synth", "--root", "r", "--speed", "4", "--timeout", "30"},
         [](auto& a) {
             a.speed = 4;
             a.timeout = 30;
         }},
        {{"--archive-synth", "--root", "r", "--speed", "inf", "--timeout", "x"}, [](auto&) {}},
        {{"--shuffle", "--archive-synth", "--root", "r", "--resume", "--wait-upload"},
         [](auto& a) { a.shuffle = a.resume = a.waitUpload = true; }},
        {{"--archive-synth", "--root", "r", "--server", "--projectId", "--projectId", "p"},
         [](auto& a) {
             a.server = "--projectId";
             a.projectId = "--projectId";
         }},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.arguments);
        ASSERT_TRUE(parsed.has_value());
        ArchiveSynthArguments expected;
        // The expected root is the token after the first "--root", matching the first-occurrence
        // rule; "--root a --root b" gives "a".
        expected.root = c.arguments[std::find(c.arguments.begin(), c.arguments.end(), "--root") -
                                    c.arguments.begin() + 1];
        c.expect(expected);
        ASSERT_TRUE(std::holds_alternative<ArchiveSynthArguments>(*parsed))
            << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(std::get<ArchiveSynthArguments>(*parsed), expected)
            << ::testing::PrintToString(c.arguments);
    }
}

// Without --archive-synth the parser returns nothing, because the command line is not for this
// mode. In the cases below, a missing root or a --seconds that is non-finite, NaN or too large
// (1e300, 2e14) yields a Usage message.
TEST(ArchiveSynthArguments, RefusesWhatCannotBeRecorded) {
    EXPECT_FALSE(parse({"--root", "r"}).has_value());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--archive-synth"}, "archive-synth: --root DIR is required"},
        {{"--archive-synth", "--root"}, "archive-synth: --root DIR is required"},
        {{"--archive-synth", "--root", "r", "--seconds", "inf"}, "--seconds must be"},
        {{"--archive-synth", "--root", "r", "--seconds", "-inf"}, "--seconds must be"},
        {{"--archive-synth", "--root", "r", "--seconds", "nan"}, "--seconds must be"},
        {{"--archive-synth", "--root", "r", "--seconds", "1e300"}, "--seconds must be"},
        {{"--archive-synth", "--root", "r", "--seconds", "1e999"}, "--seconds must be"},
        {{"--archive-synth", "--root", "r", "--seconds", "2e14"}, "--seconds must be"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto parsed = parse(arguments);
        ASSERT_TRUE(parsed.has_value());
        const auto* usage = std::get_if<ArchiveSynthArguments::Usage>(&*parsed);
        ASSERT_NE(usage, nullptr) << ::testing::PrintToString(arguments);
        EXPECT_NE(usage->message.find(message), std::string::npos) << usage->message;
    }
}

// These are default arguments with only the root and the duration set.
ArchiveSynthArguments argumentsFor(const TestFolder& folder, double seconds) {
    ArchiveSynthArguments args;
    args.root = folder.path();
    args.seconds = seconds;
    return args;
}

// With 65 s split into 30 s segments there are three segments per track: 30, 30 and 5 s.
TEST(ArchiveSynth, SixtyFiveSecondsMakeThreeSegmentsPerTrackSavedAsTheyFinish) {
    TestFolder folder;
    auto args = argumentsFor(folder, 65);
    args.projectId = "project-7";
    std::vector<std::pair<std::size_t, std::size_t>> seenAtKick;
    std::filesystem::path recording;
    // Inside the callback, the recording is the one entry under the folder, and its manifest is
    // read at that moment. An ASSERT failing here returns only from the lambda.
    const auto result = ArchiveSynth::record(args, [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            recording = entry.path();
        const auto onDisk = ManifestStore::read(recording);
        ASSERT_TRUE(onDisk.ok()) << onDisk.error();
        seenAtKick.emplace_back(onDisk->tracks[0].segments.size(),
                                onDisk->tracks[1].segments.size());
    });
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, recording);
    // The callback fires once per finished segment. At each call the saved manifest already lists
    // that segment on both tracks, so the counts seen are 1, 2 and then 3.
    const std::vector<std::pair<std::size_t, std::size_t>> expectedKicks = {{1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(seenAtKick, expectedKicks);

    const auto manifest = ManifestStore::read(*result);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->id, result->filename().string());
    EXPECT_EQ(manifest->title, "Synthetic 65 s");
    EXPECT_EQ(manifest->projectId, "project-7");
    EXPECT_EQ(manifest->captureStatus, CaptureStatus::completed);
    EXPECT_EQ(manifest->durationMs, 65000);
    EXPECT_TRUE(manifest->endedAt.has_value());
    EXPECT_TRUE(manifest->monotonicStart.firstFrameConfirmed);
    EXPECT_EQ(manifest->monotonicStart.startLatencyMs, 0);
    // There are exactly two events: started at offset 0 with source "synthetic", and stopped at
    // 65000 ms with reason "user".
    ASSERT_EQ(manifest->events.size(), 2u);
    EXPECT_EQ(manifest->events[0],
              (RecordingEvent{0, RecordingEvent::Kind::started, {{"source", "synthetic"}}}));
    EXPECT_EQ(manifest->events[1],
              (RecordingEvent{65000, RecordingEvent::Kind::stopped, {{"reason", "user"}}}));

    // Track 0 is the mono microphone, with a synthetic device reference. Track 1 is the stereo
    // system track, with no device.
    ASSERT_EQ(manifest->tracks.size(), 2u);
    EXPECT_EQ(manifest->tracks[0].sourceDevice,
              (DeviceRef{"Synthetic microphone", "synthetic-mic"}));
    EXPECT_FALSE(manifest->tracks[1].sourceDevice.has_value());
    for (std::size_t t = 0; t < 2; ++t) {
        const Track& track = manifest->tracks[t];
        const int channels = t == 0 ? 1 : 2;
        EXPECT_EQ(track.format, AudioFormat::aac(channels, 48000, 96000));
        // 65 s at 48 kHz is 65 × 48000 = 3,120,000 frames.
        EXPECT_EQ(track.frames, 3'120'000);
        ASSERT_EQ(track.segments.size(), 3u);
        const std::int64_t durations[] = {30000, 30000, 5000};
        for (std::size_t i = 0; i < 3; ++i) {
            const Segment& s = track.segments[i];
            EXPECT_EQ(s.sequence, static_cast<int>(i));
            EXPECT_EQ(s.file,
                      track.file + "/" + SegmentedTrackWriter::fileName(static_cast<int>(i)));
            EXPECT_EQ(s.startMs, 30000 * static_cast<std::int64_t>(i));
            EXPECT_EQ(s.durationMs, durations[i]);
            // Each 30 s segment holds 30 × 48000 = 1,440,000 frames, so segment i starts at i ×
            // 1,440,000. frames is durationMs × 48; for example, 5000 ms gives 240,000.
            EXPECT_EQ(s.startFrame, 1'440'000 * static_cast<std::int64_t>(i));
            EXPECT_EQ(s.frames, durations[i] * 48);
            const auto hash = SegmentedTrackWriter::hash(*result / s.file);
            ASSERT_TRUE(hash.ok());
            EXPECT_EQ(hash->byteSize, s.byteSize);
            EXPECT_EQ(hash->sha256, s.sha256);
            const auto decoded = DecodedAudio::read(*result / s.file);
            ASSERT_EQ(decoded.error, "") << s.file;
            EXPECT_EQ(decoded.codec, "aac");
            EXPECT_EQ(decoded.majorBrand, "M4A ");
            EXPECT_EQ(decoded.sampleRate, 48000);
            EXPECT_EQ(decoded.channels, channels);
        }
    }
}

// A 3 s recording fits in the first segment of each track. In the first half of each second the
// microphone plays 440 Hz at about 0.3 while the system track is silent. In the second half the
// microphone is silent and the system track plays 660 Hz on the left and 880 Hz on the right.
TEST(ArchiveSynth, TonesAlternateBetweenTheTracksEveryHalfSecond) {
    TestFolder folder;
    const auto result = ArchiveSynth::record(argumentsFor(folder, 3), [] {});
    ASSERT_TRUE(result.ok()) << result.error();
    const auto mic = DecodedAudio::read(*result / "microphone/000000.m4a");
    const auto system = DecodedAudio::read(*result / "system/000000.m4a");
    ASSERT_EQ(mic.error, "");
    ASSERT_EQ(system.error, "");
    using testing::toneAmplitude;
    for (int second = 0; second < 3; ++second) {
        // Windows well inside each half second, clear of the encoder's transitions.
        const std::size_t first = static_cast<std::size_t>(second * 48000 + 4800);
        const std::size_t firstEnd = first + 14400;
        const std::size_t last = first + 24000;
        const std::size_t lastEnd = last + 14400;
        SCOPED_TRACE("second " + std::to_string(second));
        EXPECT_NEAR(toneAmplitude(mic.planes[0], first, firstEnd, 440, 48000), 0.3, 0.05);
        EXPECT_LT(testing::rms(mic.planes[0], last, lastEnd), 0.01);
        EXPECT_LT(testing::rms(system.planes[0], first, firstEnd), 0.01);
        EXPECT_LT(testing::rms(system.planes[1], first, firstEnd), 0.01);
        EXPECT_NEAR(toneAmplitude(system.planes[0], last, lastEnd, 660, 48000), 0.3, 0.05);
        EXPECT_NEAR(toneAmplitude(system.planes[1], last, lastEnd, 880, 48000), 0.3, 0.05);
        // The left channel must not carry the right channel's 880 Hz tone.
        EXPECT_LT(toneAmplitude(system.planes[0], last, lastEnd, 880, 48000), 0.03);
    }
}

TEST(ArchiveSynth, NoAudioMakesAnEmptyCompletedRecording) {
    // All three durations give zero frames; 0.00001 s × 48000 = 0.48, which truncates to 0. The
    // title uses the whole seconds, so -3 gives "-3 s" and the other two give "0 s".
    for (double seconds : {0.0, -3.0, 0.00001}) {
        TestFolder folder;
        int kicks = 0;
        const auto result = ArchiveSynth::record(argumentsFor(folder, seconds), [&] { ++kicks; });
        ASSERT_TRUE(result.ok()) << result.error();
        // With no segments, the callback still fires exactly once.
        EXPECT_EQ(kicks, 1);
        const auto manifest = ManifestStore::read(*result);
        ASSERT_TRUE(manifest.ok());
        EXPECT_EQ(manifest->title, seconds < 0 ? "Synthetic -3 s" : "Synthetic 0 s");
        EXPECT_EQ(manifest->captureStatus, CaptureStatus::completed);
        EXPECT_EQ(manifest->durationMs, 0);
        ASSERT_EQ(manifest->events.size(), 2u);
        EXPECT_EQ(manifest->events[1].offsetMs, 0);
        for (const auto& track : manifest->tracks) {
            EXPECT_TRUE(track.segments.empty());
            EXPECT_EQ(track.frames, 0);
            // Track folders are still created, but they must be empty.
            EXPECT_TRUE(std::filesystem::is_empty(*result / track.file)) << track.file;
        }
    }
}

// 2.5 s gives 2.5 × 48000 = 120,000 frames in a single segment and a duration of 2500 ms. The
// title truncates to "2 s".
TEST(ArchiveSynth, FractionalSecondsAreTruncatedToFrames) {
    TestFolder folder;
    const auto result = ArchiveSynth::record(argumentsFor(folder, 2.5), [] {});
    ASSERT_TRUE(result.ok()) << result.error();
    const auto manifest = ManifestStore::read(*result);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->title, "Synthetic 2 s");
    EXPECT_EQ(manifest->durationMs, 2500);
    EXPECT_EQ(manifest->tracks[0].frames, 120'000);
    ASSERT_EQ(manifest->tracks[1].segments.size(), 1u);
    EXPECT_EQ(manifest->tracks[1].segments[0].frames, 120'000);
}

// A regular file stands where the root folder should go. record must fail with an error that
// starts with "mkdir failed: ", which the rfind at position 0 checks. run must turn the same
// arguments into exit code 1.
TEST(ArchiveSynth, FailuresAreReportedWithTheFailedStep) {
    TestFolder folder;
    testing::writeFile(folder / "root", "a file where the root folder should be");
    ArchiveSynthArguments args;
    args.root = folder / "root";
    args.seconds = 1;
    const auto result = ArchiveSynth::record(args, [] {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("mkdir failed: ", 0), 0u) << result.error();
    EXPECT_EQ(ArchiveSynth::run(args), 1);
}

}  // namespace
}  // namespace quorel
