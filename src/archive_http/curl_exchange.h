#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "archive_http/archive_client_settings.h"
#include "archive_http/curl_connection_pool.h"

namespace quorel {

// One HTTP(S) request to the archive server on libcurl, shared by the archive's clients: the
// address check, TLS with verification always on (plus the optional CA file), time-outs, no
// redirects, and cancellation that wakes a request in flight at once. It knows nothing of what
// the request means; the callers turn its outcome into their own answers.
//
// Each call uses its own curl handles, so calls may run on several threads at once. Calls given the
// same CurlConnectionPool reuse its open connections and TLS sessions.
class CurlExchange {
  public:
    struct Request {
        // "GET" or "PUT". A PUT sends `body`; a GET sends none.
        std::string_view method;
        // The whole address: https with a host, or http with a loopback host, printable ASCII
        // only. Sent as written.
        std::string address;
        // Complete header lines ("Authorization: Bearer …"). One with a control character
        // would end early on the wire and is never sent.
        std::vector<std::string> headers;
        std::string_view body;
        // Bytes of the answer's body kept; the rest is read and dropped, or, with
        // `failWhenLonger`, ends the request as not answered.
        std::size_t maxAnswerBytes = 64 * 1024;
        bool failWhenLonger = false;
        // Sees each piece of `body` (its offset and bytes) just before it goes out; a rewind for a
        // retry starts again at offset 0. Returning false ends the request at once, before that
        // piece is sent (not answered): with the last piece, the server never gets the whole
        // body.
        std::function<bool(std::size_t offset, std::string_view piece)> checkBody = nullptr;
    };

    struct Response {
        enum class Outcome {
            // The address is not an https address with a host or an http address to this
            // computer; nothing was sent.
            badAddress,
            // A header line holds a line break or another control character; nothing was sent.
            badHeader,
            // No complete answer: refused, dropped, time-out, TLS failure, cancelled, or an
            // answer longer than allowed.
            notAnswered,
            answered,
        };
        Outcome outcome = Outcome::notAnswered;
        // When not answered: what went wrong, in words that name the problem and its fix, for
        // a certificate that is not trusted, has expired or names another host, a CA file that
        // cannot be read, a time-out, a refused connection and a name that does not resolve.
        // Empty when nothing more precise than "cannot reach the server" is known, and when the
        // request was cancelled.
        std::string problem;
        long status = 0;
        std::string body;
        std::optional<std::string> retryAfter;
    };

    static Response run(const Request& request, const ArchiveClientSettings& settings,
                        const std::stop_token& cancel, const CurlConnectionPool* pool = nullptr);

    // libcurl's one-time set-up; run() and CurlConnectionPool call it themselves.
    static void initialize();

    // Whether `text` holds a byte below 0x20 or DEL: such text cannot go into a header line.
    static bool hasControlCharacter(std::string_view text);
};

}  // namespace quorel
