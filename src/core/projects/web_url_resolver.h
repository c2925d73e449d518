#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The addresses of the archive's web dashboard (a recording's page, the settings page), derived
// from the archive API server's address unless the user gave the dashboard's own address in
// Settings. Pure functions on the texts as the settings hold them.
//
// An address counts when, without white space at either end and without "/" characters at either
// end, it is an http or https address with a host. Scheme and host come back in lower case and an
// IPv6 host in brackets; everything else is kept as written.
class WebURLResolver {
  public:
    static constexpr std::string_view defaultAPIServer = "https://api.quorel.tarnwick.ai";
    static constexpr std::string_view defaultWebBase = "https://quorel.tarnwick.ai";

    // The dashboard's address, in this order:
    // - the override, when it is set and counts as an address;
    // - the API server's scheme, host and port (without user name, path, query and fragment),
    //   with "api." taken off the front of the host: "https://api.example.com/v1" gives
    //   "https://example.com". A server on this computer ("localhost", "127.0.0.1", "::1") with a
    //   port other than 3000 gives port 3000, where the dashboard runs during development; one
    //   without a port keeps none;
    // - the default dashboard.
    static std::string webBase(std::string_view apiServer, std::string_view overrideWebURL);

    // The recording's page, the dashboard's address with the path components "archive" and the
    // id (percent-encoded) appended; absent for an empty id.
    static std::optional<std::string> recordingURL(std::string_view id, std::string_view apiServer,
                                                   std::string_view overrideWebURL);

    // The dashboard's address with the path component "settings" appended.
    static std::string settingsURL(std::string_view apiServer, std::string_view overrideWebURL);

    // A link the archive server gave in an answer (a recording's page), as an address to open: an
    // absolute http or https address as it stands, or a path from the server's root ("/archive/
    // <id>?token=…") on the server's scheme, host and port (without its user name and path
    // prefix). Absent for anything else: another scheme ("javascript:", "file:"), a relative or
    // host-relative ("//host/…") link, characters an address cannot hold, an over-long link, or a
    // path when the server's own address is not an http(s) address.
    static std::optional<std::string> serverLink(std::string_view link, std::string_view server);
};

}  // namespace quorel
