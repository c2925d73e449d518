/*
 * Builds ModelStoreFailure values with one factory per kind, each setting only the fields its kind
 * uses, and turns them into text for the user. description() formats the status or the byte counts
 * for http and incomplete, gives a fixed sentence for checksum, and passes detail through
 * unchanged for transport and file, whose callers supply a full message.
 */
#include "core/models/model_store_failure.h"

#include <utility>

namespace quorel {

ModelStoreFailure ModelStoreFailure::httpStatus(long status) {
    ModelStoreFailure failure;
    failure.kind = Kind::http;
    failure.status = status;
    return failure;
}

ModelStoreFailure ModelStoreFailure::checksumMismatch() {
    ModelStoreFailure failure;
    failure.kind = Kind::checksum;
    return failure;
}

ModelStoreFailure ModelStoreFailure::transportFailed(std::string text) {
    ModelStoreFailure failure;
    failure.kind = Kind::transport;
    failure.detail = std::move(text);
    return failure;
}

ModelStoreFailure ModelStoreFailure::incompleteFile(std::uint64_t received,
                                                    std::uint64_t expected) {
    ModelStoreFailure failure;
    failure.kind = Kind::incomplete;
    failure.receivedBytes = received;
    failure.expectedBytes = expected;
    return failure;
}

ModelStoreFailure ModelStoreFailure::fileFailed(std::string text) {
    ModelStoreFailure failure;
    failure.kind = Kind::file;
    failure.detail = std::move(text);
    return failure;
}

std::string ModelStoreFailure::description() const {
    switch (kind) {
        case Kind::http:
            return "The model download failed (HTTP " + std::to_string(status) + ").";
        case Kind::checksum:
            return "The downloaded model did not match its checksum. Try again.";
        case Kind::incomplete:
            // With 1000 of 5000 bytes received, this reads "(1000 of 5000 bytes)", and the kept
            // part lets a retry resume.
            return "The model download ended early (" + std::to_string(receivedBytes) + " of " +
                   std::to_string(expectedBytes) + " bytes). Try again to resume it.";
        case Kind::transport:
        case Kind::file:
            return detail;
    }
    // Reached only for a value outside the enumerators, which falls back to detail.
    return detail;
}

}  // namespace quorel
