#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/audio_format.h"
#include "core/recording/device_ref.h"
#include "core/recording/segment.h"

namespace quorel {

// One track of a recording and its finished segments.
struct Track {
    enum class Kind { microphone, system, mixed };

    Kind kind = Kind::microphone;
    std::string file;  // the segment folder relative to the recording folder
    AudioFormat format;
    double sourceSampleRate = 0;
    std::optional<DeviceRef> sourceDevice;
    std::optional<std::int64_t> frames;  // set when the recording finishes
    std::vector<Segment> segments;

    Track() = default;
    Track(Kind kind, std::string file, AudioFormat format, double sourceSampleRate,
          std::optional<DeviceRef> sourceDevice, std::vector<Segment> segments = {})
        : kind(kind),
          file(std::move(file)),
          format(std::move(format)),
          sourceSampleRate(sourceSampleRate),
          sourceDevice(std::move(sourceDevice)),
          segments(std::move(segments)) {}

    bool operator==(const Track&) const = default;

    static std::string_view toString(Kind kind);
    static std::optional<Kind> kindFromString(std::string_view text);
};

}  // namespace quorel
