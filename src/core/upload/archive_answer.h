#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The outcome of one archive request, as the uploader acts on it.
struct ArchiveAnswer {
    enum class Kind { ok, transient, conflict, missingRecording, unauthorized };
    Kind kind = Kind::ok;
    std::string message;                      // transient and conflict
    std::optional<double> retryAfterSeconds;  // transient only
    // ok only: the link to the recording's page that the server's answer named ("pageLink"), as
    // the server wrote it; WebURLResolver::serverLink decides whether it can be opened.
    std::optional<std::string> pageLink = std::nullopt;
    static ArchiveAnswer ok();
    static ArchiveAnswer transient(std::string message,
                                   std::optional<double> retryAfter = std::nullopt);
    static ArchiveAnswer conflict(std::string message);
    static ArchiveAnswer missingRecording();
    static ArchiveAnswer unauthorized();

    // What a PUT sent, for the texts that name it.
    enum class Subject { metadata, segment };

    // The uploader's reading of the HTTP status the server answered a PUT with. The body only
    // matters for 400, whose text names the "error" member of a JSON object body, and for a
    // confirmation, whose string member "pageLink" is kept; the server's Retry-After, in seconds,
    // goes along with every transient answer. 405 and 413 say the request itself will never be
    // taken, so they are conflicts (stuck until the user retries), not transients.
    static ArchiveAnswer fromStatus(long status, std::string_view body,
                                    std::optional<double> retryAfterSeconds,
                                    Subject subject = Subject::segment);
    bool operator==(const ArchiveAnswer&) const = default;
};

}  // namespace quorel
