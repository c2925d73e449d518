#pragma once

#include <optional>
#include <string>

namespace quorel {

// The outcome of one archive request, as the uploader acts on it.
struct ArchiveAnswer {
    enum class Kind { ok, transient, conflict, missingRecording, unauthorized };
    Kind kind = Kind::ok;
    std::string message;                      // transient and conflict
    std::optional<double> retryAfterSeconds;  // transient only
    static ArchiveAnswer ok();
    static ArchiveAnswer transient(std::string message,
                                   std::optional<double> retryAfter = std::nullopt);
    static ArchiveAnswer conflict(std::string message);
    static ArchiveAnswer missingRecording();
    static ArchiveAnswer unauthorized();
    bool operator==(const ArchiveAnswer&) const = default;
};

}  // namespace quorel
