/*
 * Maps track kinds to their stored texts; kindFromString inverts toString and gives nothing for an
 * unknown text.
 */
#include "core/recording/track.h"

namespace quorel {

std::string_view Track::toString(Kind kind) {
    switch (kind) {
        case Kind::microphone:
            return "microphone";
        case Kind::system:
            return "system";
        case Kind::mixed:
            return "mixed";
    }
    // Reached only for a value outside the three kinds.
    return "microphone";
}

std::optional<Track::Kind> Track::kindFromString(std::string_view text) {
    for (auto kind : {Kind::microphone, Kind::system, Kind::mixed}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace quorel
