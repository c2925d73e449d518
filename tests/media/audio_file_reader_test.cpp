/*
 * Checks that AudioFileReader returns exactly the samples of files written by the recorder's own
 * writers, 16-bit PCM in CAF and single AAC segments, by comparing each interleaved sample with an
 * independent decoder up to the container's stated length rather than the decoded length. It also
 * checks that a missing file and a file of text both fail when opened, with the described error.
 */
#include "media/audio_file_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/audio_fixture_files.h"
#include "support/decoded_audio.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::DecodedAudio;
using testing::TestFolder;
using testing::writeOneSegment;
using testing::writePcmFile;

constexpr double kRate = 48000;

// Every sample equals the independent decoder's, interleaved, up to the container's length.
void expectSameAsIndependentDecoder(const AudioFileReader::Audio& audio, const fs::path& path) {
    const DecodedAudio reference = DecodedAudio::read(path);
    ASSERT_EQ(reference.error, "");
    EXPECT_EQ(audio.sampleRate, reference.sampleRate);
    ASSERT_EQ(audio.channels, reference.channels);
    // The reader must stop at the container's length; the reference may decode more, since AAC
    // padding follows it.
    ASSERT_EQ(audio.frames(), reference.containerFrames);
    ASSERT_LE(reference.containerFrames, reference.decodedFrames());
    for (std::int64_t f = 0; f < audio.frames(); ++f) {
        for (int c = 0; c < audio.channels; ++c) {
            // Interleaved index: with stereo, frame 3 channel 1 is sample 7, compared with plane
            // 1, frame 3.
            const float sample = audio.samples[static_cast<std::size_t>(f * audio.channels + c)];
            const float expected =
                reference.planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)];
            // Equality is exact, and FAIL() returns at the first mismatch, so a broken file
            // reports one sample instead of thousands.
            if (sample != expected) {
                FAIL() << "frame " << f << " channel " << c << ": " << sample << " != " << expected;
            }
        }
    }
}

TEST(AudioFileReaderTest, ReadsEverySampleUpToTheContainersLength) {
    struct Case {
        const char* name;
        int channels;
        std::int64_t frames;
        bool aac;
    };
    // 48000 and 30000 frames are not whole numbers of 1024-frame AAC packets: decoding yields
    // padding after the stated length, which is not part of the audio.
    const Case cases[] = {
        {"PCM mono", 1, 30000, false},
        {"PCM stereo", 2, 4801, false},
        {"AAC stereo", 2, 48000, true},
        {"AAC mono", 1, 30000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const auto samples = testing::sineFrames(0, c.frames, c.channels, 1000, kRate);
        // AAC files come from writeOneSegment, so the read file is the recorder's own segment.
        const fs::path path = c.aac ? writeOneSegment(folder, samples, c.channels)
                                    : writePcmFile(folder, samples, c.channels);
        const auto audio = AudioFileReader::read(path);
        ASSERT_TRUE(audio.ok()) << audio.error().description();
        EXPECT_EQ(audio->sampleRate, kRate);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_EQ(audio->frames(), c.frames);
        expectSameAsIndependentDecoder(audio.value(), path);
    }
}

TEST(AudioFileReaderTest, UnreadableFilesFailAtOpening) {
    TestFolder folder;
    testing::writeFile(folder / "notes.m4a", "this is not audio");
    const struct {
        fs::path path;
        std::string description;
    } cases[] = {
        {folder / "missing.m4a", "open failed (error -2: No such file or directory)"},
        {folder / "notes.m4a",
         "open failed (error -1094995529: Invalid data found when processing input)"},
    };
    for (const auto& c : cases) {
        const auto audio = AudioFileReader::read(c.path);
        ASSERT_FALSE(audio.ok()) << c.path;
        EXPECT_EQ(audio.error().description(), c.description);
    }
}

}  // namespace
}  // namespace quorel
