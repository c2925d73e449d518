#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "media/segmented_track_writer.h"
#include "media/track_writer.h"
#include "test_folder.h"

namespace quorel::testing {

// Audio files for tests that read or analyse them, written by the recorder's own writers at
// 48 kHz from interleaved samples.

// 16-bit PCM in a CAF file, as TrackWriter writes it (levels survive exactly).
inline std::filesystem::path writePcmFile(const TestFolder& folder,
                                          const std::vector<float>& samples, int channels,
                                          double rate = 48000) {
    const std::filesystem::path path = folder / "track.caf";
    auto writer = TrackWriter::create(path, channels, rate, rate);
    EXPECT_TRUE(writer.ok());
    if (!writer.ok()) return path;
    EXPECT_FALSE(writer.value()
                     ->write(samples.data(), static_cast<std::int64_t>(samples.size()))
                     .has_value());
    EXPECT_FALSE(writer.value()->close().has_value());
    return path;
}

// The recorder's own AAC segment: all of `samples` in one segment of a system track.
inline std::filesystem::path writeOneSegment(const TestFolder& folder,
                                             const std::vector<float>& samples, int channels) {
    constexpr double kRate = 48000;
    auto writer =
        SegmentedTrackWriter::create(folder.path(), Track::Kind::system, channels, kRate, kRate);
    EXPECT_TRUE(writer.ok());
    if (!writer.ok()) return {};
    EXPECT_FALSE(writer.value()
                     ->write(samples.data(), static_cast<std::int64_t>(samples.size()))
                     .has_value());
    EXPECT_FALSE(writer.value()->close().has_value());
    const auto segments = writer.value()->takeFinished();
    EXPECT_EQ(segments.size(), 1u);
    return segments.empty() ? std::filesystem::path() : folder.path() / segments.front().file;
}

}  // namespace quorel::testing
