#pragma once

#include <string>
#include <string_view>

#include "archive_server/archive_store.h"

namespace quorel::archive_server {

// The HTML pages under /archive/<id>: the read-only player of a recording, the form that asks for
// the API key, and short messages. Plain HTML with a little inline script, no outside resources.
// Every text from the metadata or the request is escaped; the one script and the one style sheet
// carry the response's nonce, which the Content-Security-Policy header below names, so nothing
// else on the page can run.
class RecordingPage {
  public:
    // The player: title, date, duration, project and status, then one player per track. The
    // tracks share one timeline: each plays its segments in sequence, placed by their start
    // frames, and Play, Pause and the position slider move them together. Each track's section
    // reports its state in data attributes (data-state, data-segment, data-current-time), as does
    // the player (data-state, data-position), for tests and scripts.
    static std::string player(const ArchiveStore::Recording& recording, std::string_view nonce);

    // Asks for the API key, posted back to /archive/<id>; `refused` adds that the key or link
    // presented was not accepted.
    static std::string keyForm(const std::string& id, bool refused, std::string_view nonce);

    // A page holding one short message, e.g. for 404.
    static std::string message(std::string_view heading, std::string_view text,
                               std::string_view nonce);

    // The policy that goes with a page made with `nonce`: nothing from elsewhere, no framing,
    // forms only to this server, media only from this server.
    static std::string contentSecurityPolicy(std::string_view nonce);

    // The page's address for a recording id that passed ArchiveStore::isValidRecordingId.
    static std::string path(const std::string& id) { return "/archive/" + id; }
    // The address of a segment's audio on the page.
    static std::string audioPath(const std::string& id, TrackKind kind, std::uint64_t sequence);
};

}  // namespace quorel::archive_server
