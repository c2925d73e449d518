#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::archive_server {

// Which endpoint a request target names:
//
//   /v1/projects                                                  projects
//   /v1/archive/recordings                                        recordings (the stored ids)
//   /v1/archive/recordings/<id>                                   recording
//   /v1/archive/recordings/<id>/tracks/<kind>/segments/<sequence> segment
//   /archive/<id>                                                 page (the recording's web page)
//   /archive/<id>/<kind>/<sequence>.m4a                           pageAudio (a segment for the
//   page)
//
// The raw target is split at '/' first and each component percent-decoded on its own, so an
// encoded slash or dot-dot stays inside its component (and is then refused as an id) instead of
// changing the shape of the path. The parts are returned as text; checking them is the caller's.
struct RequestRoute {
    enum class Endpoint { projects, recordings, recording, segment, page, pageAudio, unknown };

    Endpoint endpoint = Endpoint::unknown;
    // Whether the path is under /archive, the web pages (which have their own access rules).
    bool web = false;
    // The component after /v1/archive/recordings/ or /archive/, also for an unknown path below it.
    std::optional<std::string> recordingId;
    std::string kind;
    std::string sequence;

    static RequestRoute parse(std::string_view target);

    // The methods the endpoint answers (HEAD goes with GET); empty for an unknown path.
    std::vector<std::string> methods() const;
    bool allows(std::string_view method) const;
    // methods() as an Allow header's value: "GET, HEAD, PUT".
    std::string allowHeader() const;

    // %XX escapes decoded; a malformed escape is kept as it is (and then fails the caller's
    // checks).
    static std::string percentDecoded(std::string_view text);
    // A non-negative decimal integer of 1 to 18 digits (so it fits every signed 64-bit field).
    static std::optional<std::uint64_t> decimal(std::string_view text);
};

}  // namespace quorel::archive_server
