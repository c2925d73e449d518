/*
 * Checks the server address typed in Settings before any request goes to it. normalize() trims the
 * text, check() requires address characters and a scheme, and it accepts only https, or http whose
 * host isLoopbackHost() accepts. projectsAddress() runs check() on the server with "/v1/projects"
 * appended. serverProblem() and uploadServer() run it on the normalised server alone, so one gives
 * a Problem exactly when the other gives nothing. The two text functions map each Problem to a
 * message.
 */
#include "core/projects/server_address.h"

#include "core/projects/url_characters.h"

namespace quorel {
namespace {

using url::isAddressCharacter;
using url::isAlpha;
using url::isDigit;
using url::isHex;

// Only the six ASCII white-space characters; any other byte left at the ends, such as a pasted
// non-breaking space, then fails parses() and yields Problem::missing.
bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An address that parses: only address characters, each "%" followed by two hex digits, at most
// one "#", and brackets only around the host.
bool parses(std::string_view text) {
    // An empty text is not an address, so check() reports it as missing.
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // i + 2 >= size means fewer than two characters follow the "%": "ab%4" fails, while
            // "ab%41" passes and the loop skips past both hex digits.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isAddressCharacter(c)) {
            return false;
        }
    }
    // With no "#" both searches give npos, and with one they give the same index, so they differ
    // only for two or more.
    if (text.find('#') != text.rfind('#')) return false;
    return true;
}

// The scheme as written (case kept), or empty when the text does not begin with one.
std::string_view schemeOf(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return {};
    }
    return {};
}

// The host of "scheme://[user@]host[:port]/…", without the brackets of an IPv6 literal; empty when
// there is no authority. Absent when the authority is malformed.
std::optional<std::string_view> hostOf(std::string_view text, std::string_view scheme) {
    // Skips the scheme and its ":"; callers pass only a scheme that schemeOf() found, so that ":"
    // is there.
    std::string_view rest = text.substr(scheme.size() + 1);
    // "https:foo" has no authority and yields an empty host rather than a failure, so https
    // accepts it; for http an empty host is not loopback.
    if (!rest.starts_with("//")) return std::string_view();
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the user info, so "u@v@host" leaves "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view after;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // "[::1]:8080" gives the host "::1" and leaves ":8080" to the port check.
        host = authority.substr(1, close - 1);
        after = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    // A bracket left inside the host, as in "a]b" or "[[::1]", makes the authority malformed.
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    // The port may only be digits after one ":". An empty port ("host:") passes, and no range is
    // checked.
    if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        for (const char c : after.substr(1)) {
            if (!isDigit(c)) return std::nullopt;
        }
    }
    return host;
}

std::optional<ServerAddress::Problem> check(std::string_view address) {
    if (!parses(address)) return ServerAddress::Problem::missing;
    const std::string_view scheme = schemeOf(address);
    if (scheme == "https") {
        if (!hostOf(address, scheme)) return ServerAddress::Problem::missing;
        return std::nullopt;
    }
    if (scheme == "http") {
        const auto host = hostOf(address, scheme);
        if (!host) return ServerAddress::Problem::missing;
        if (ServerAddress::isLoopbackHost(*host)) return std::nullopt;
    }
    return ServerAddress::Problem::insecure;
}

}  // namespace

// White space goes first so slashes behind it are reached: " /x/ \n" loses its spaces and becomes
// "/x/", then "x". A space between slashes stays and later fails parses().
std::string ServerAddress::normalize(std::string_view typed) {
    while (!typed.empty() && isWhiteSpace(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && isWhiteSpace(typed.back())) typed.remove_suffix(1);
    while (!typed.empty() && typed.front() == '/') typed.remove_prefix(1);
    while (!typed.empty() && typed.back() == '/') typed.remove_suffix(1);
    return std::string(typed);
}

Expected<std::string, ServerAddress::Problem> ServerAddress::projectsAddress(
    std::string_view typed) {
    const std::string server = normalize(typed);
    if (server.empty()) return Problem::missing;
    std::string address = server + "/v1/projects";
    // The appended path goes through the same character rules as the server.
    if (const auto problem = check(address)) return *problem;
    return address;
}

std::optional<ServerAddress::Problem> ServerAddress::serverProblem(std::string_view typed) {
    const std::string server = normalize(typed);
    if (server.empty()) return Problem::missing;
    return check(server);
}

bool ServerAddress::isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // Four decimal numbers 0-255 without leading zeros (which some readers take as octal),
    // the first 127; "127.0.0.1.example" is someone else's name.
    int parts = 0;
    int first = -1;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (digits < host.size() && isDigit(host[digits])) {
            value = value * 10 + (host[digits] - '0');
            // Stopping at a fourth digit keeps value at most 999, so it cannot overflow.
            if (++digits > 3) return false;
        }
        if (digits == 0 || value > 255 || (digits > 1 && host.front() == '0')) return false;
        if (first < 0) first = value;
        ++parts;
        host.remove_prefix(digits);
        if (host.empty()) break;
        // Text after the fourth part, as in "127.0.0.1.x", or a separator other than ".", rejects
        // the host.
        if (host.front() != '.' || parts == 4) return false;
        host.remove_prefix(1);
    }
    return parts == 4 && first == 127;
}

std::optional<std::string> ServerAddress::uploadServer(std::string_view typed) {
    std::string server = normalize(typed);
    // check() gives a value only when there is a problem, so any value here means no server.
    if (server.empty() || check(server)) return std::nullopt;
    return server;
}

std::string ServerAddress::problemText(Problem problem) {
    switch (problem) {
        case Problem::missing:
            return "Add the server address in Settings to get your projects.";
        case Problem::insecure:
            return "Use an https:// server address (http:// only for localhost).";
    }
    // Reached only for a value outside the two enumerators, which gets an empty text.
    return {};
}

std::string ServerAddress::connectionTestText(Problem problem) {
    switch (problem) {
        case Problem::missing:
            return "Enter a valid server URL first.";
        case Problem::insecure:
            return "Use https:// (plain http:// is allowed for localhost only).";
    }
    return {};
}

std::string ServerAddress::insecureReason() {
    return "plain http:// is allowed only to this computer, because the API key would travel "
           "unencrypted; use an https:// server address";
}

}  // namespace quorel
