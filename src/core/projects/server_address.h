#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/expected.h"

namespace quorel {

// The archive server address as the user typed it in Settings, and the rules every request to it
// follows. Pure functions: the settings keep the text as typed, and every use goes through
// normalize() first.
class ServerAddress {
  public:
    // Why an address cannot be used. Each has a text for the status line and one for the result
    // of a connection test; both tell the user what to change.
    enum class Problem {
        // Empty, or not an address at all (spaces, stray characters).
        missing,
        // Neither https nor http to this computer: a key must never travel in the clear.
        insecure,
    };

    // The typed text without white space and line breaks at either end, then without "/"
    // characters at either end: " https://archive.example/ \n" becomes "https://archive.example".
    static std::string normalize(std::string_view typed);

    // The project list's address (the normalised server followed by "/v1/projects"), or why the
    // server cannot be asked. Its scheme must be exactly "https", or "http" with a loopback host
    // (isLoopbackHost, any port): over plain http the key would travel unencrypted.
    static Expected<std::string, Problem> projectsAddress(std::string_view typed);

    // Why the typed server cannot take uploads, or absent when uploadServer() gives it.
    static std::optional<Problem> serverProblem(std::string_view typed);

    // Whether `host` (an IPv6 literal without its brackets) names this computer: "localhost",
    // any address in 127.0.0.0/8 written as four decimal numbers, or "::1". Only such a host may
    // be spoken to over plain http.
    static bool isLoopbackHost(std::string_view host);

    // The normalised server if it is itself an address that passes the same scheme rule; absent
    // otherwise. Uploads go only to such a server.
    static std::optional<std::string> uploadServer(std::string_view typed);

    // "Add the server address in Settings to get your projects." or
    // "Use an https:// server address (http:// only for localhost)."
    static std::string problemText(Problem problem);
    // "Enter a valid server URL first." or
    // "Use https:// (plain http:// is allowed for localhost only)."
    static std::string connectionTestText(Problem problem);
    // Why plain http is refused, for places that have room to say it.
    static std::string insecureReason();
};

}  // namespace quorel
