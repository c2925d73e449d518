#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorel::archive_server {

// The kinds of audio track a recording can upload segments for; the name is the path component in
// segment addresses and the folder name in the store.
enum class TrackKind { microphone, system, mixed };

inline constexpr std::array<TrackKind, 3> allTrackKinds = {TrackKind::microphone, TrackKind::system,
                                                           TrackKind::mixed};

inline std::string_view trackKindName(TrackKind kind) {
    switch (kind) {
        case TrackKind::microphone:
            return "microphone";
        case TrackKind::system:
            return "system";
        case TrackKind::mixed:
            return "mixed";
    }
    return "microphone";
}

inline std::optional<TrackKind> parseTrackKind(std::string_view name) {
    for (const TrackKind kind : allTrackKinds) {
        if (trackKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

}  // namespace quorel::archive_server
