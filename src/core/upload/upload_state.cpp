/*
 * Converts segment keys and status names for the stored form; statusFromString inverts toString
 * over the four statuses.
 */
#include "core/upload/upload_state.h"

namespace quorel {

std::string UploadState::key(Track::Kind kind, int sequence) {
    std::string key(Track::toString(kind));
    key += '/';
    key += std::to_string(sequence);
    return key;
}

std::string_view UploadState::toString(Status status) {
    switch (status) {
        case Status::sent:
            return "sent";
        case Status::failed:
            return "failed";
        case Status::conflict:
            return "conflict";
        case Status::corrupt:
            return "corrupt";
    }
    // Reached only for a value outside the four enumerators, which then reads as failed.
    return "failed";
}

std::optional<UploadState::Status> UploadState::statusFromString(std::string_view text) {
    for (auto status : {Status::sent, Status::failed, Status::conflict, Status::corrupt}) {
        if (toString(status) == text) return status;
    }
    // Unknown text gives no status; decodeItem turns that into a decode failure.
    return std::nullopt;
}

}  // namespace quorel
