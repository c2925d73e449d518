#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::archive_server {

// The pieces of access to a recording's web page (/archive/<id>). A browser cannot send the API
// key as a header, and a key in an address would end up in browser history and server logs, so
// the page is opened with a per-recording token instead: 256 random bits, kept by the store next
// to the recording. A browser gets the token in an HttpOnly cookie whose path is that recording's
// page, either from a link carrying it once (?token=...) or by typing the API key into the page's
// form; the token opens that one recording and nothing else.
class PageAccess {
  public:
    static constexpr std::string_view cookieName = "quorel_page";

    // A fresh token: 64 lower-case hexadecimal digits from the system's random source.
    static std::string newToken();
    static bool isToken(std::string_view text);
    // Compares in time independent of where the two differ.
    static bool sameToken(std::string_view presented, std::string_view token);

    // The values of every cookie named quorel_page in a Cookie header (a browser sends several
    // when several paths match).
    static std::vector<std::string> cookieTokens(std::string_view cookieHeader);
    // The Set-Cookie value that hands `token` to the browser for the page of recording `id`:
    // HttpOnly (no script can read it), SameSite=Lax, limited to /archive/<id>, Secure over HTTPS,
    // and kept until the browser closes.
    static std::string cookie(std::string_view id, std::string_view token, bool secure);

    // A field of an application/x-www-form-urlencoded body, decoded; nothing when absent.
    static std::optional<std::string> formField(std::string_view body, std::string_view name);
};

}  // namespace quorel::archive_server
