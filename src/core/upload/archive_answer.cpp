#include "core/upload/archive_answer.h"

#include <utility>

namespace quorel {

ArchiveAnswer ArchiveAnswer::ok() { return {}; }

ArchiveAnswer ArchiveAnswer::transient(std::string message, std::optional<double> retryAfter) {
    return {Kind::transient, std::move(message), retryAfter};
}

ArchiveAnswer ArchiveAnswer::conflict(std::string message) {
    return {Kind::conflict, std::move(message), std::nullopt};
}

ArchiveAnswer ArchiveAnswer::missingRecording() { return {Kind::missingRecording, {}, std::nullopt}; }

ArchiveAnswer ArchiveAnswer::unauthorized() { return {Kind::unauthorized, {}, std::nullopt}; }

}  // namespace quorel
