#include "core/projects/web_url_resolver.h"

#include "core/projects/url_characters.h"

#include <array>
#include <cstdio>

namespace quorel {
namespace {

using url::isAddressCharacter;
using url::isAlpha;
using url::isDigit;
using url::isHex;
using url::isUnreserved;

// White space and line breaks as the settings fields may hold them around an address: the ASCII
// ones and the Unicode spaces and separators (in UTF-8) that a pasted address may carry.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",
    "\t",
    "\n",
    "\r",
    "\v",
    "\f",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool dropSpaceAtFront(std::string_view& text) {
    for (const std::string_view space : kSpaces) {
        if (text.starts_with(space)) {
            text.remove_prefix(space.size());
            return true;
        }
    }
    return false;
}

bool dropSpaceAtBack(std::string_view& text) {
    for (const std::string_view space : kSpaces) {
        if (text.ends_with(space)) {
            text.remove_suffix(space.size());
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (dropSpaceAtFront(text)) {
    }
    while (dropSpaceAtBack(text)) {
    }
    return text;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// An http(s) address taken apart: scheme://[userInfo@]host[:port]path[?query][#fragment].
struct WebAddress {
    std::string scheme;  // lower case
    std::optional<std::string> userInfo;
    std::string host;  // lower case; an IPv6 literal without its brackets
    std::optional<int> port;
    std::string path;  // empty or beginning with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string text() const {
        std::string text = scheme + "://";
        if (userInfo) text += *userInfo + "@";
        text += host.find(':') == std::string::npos ? host : "[" + host + "]";
        if (port) {
            // Appended in two steps: g++ 12 wrongly warns (-Wrestrict) about
            // `":" + std::to_string(...)` once it is inlined at -O3.
            text += ':';
            text += std::to_string(*port);
        }
        text += path;
        if (query) text += "?" + *query;
        if (fragment) text += "#" + *fragment;
        return text;
    }

    // Appends one path component, percent-encoding every character that is not unreserved, so
    // that the component can neither leave the path nor climb out of it.
    void appendComponent(std::string_view component) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        path += '/';
        // "." and ".." would name this folder or its parent.
        const bool dots = component == "." || component == "..";
        for (const char c : component) {
            if (isUnreserved(c) && !dots) {
                path += c;
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                path += escaped;
            }
        }
    }
};

// Parses an address that has only address characters, valid percent escapes, at most one "#", an
// http or https scheme (any case) and a non-empty host with an optional port of up to 65535.
std::optional<WebAddress> parse(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return {};
            i += 2;
        } else if (!isAddressCharacter(text[i])) {
            return {};
        }
    }
    if (text.find('#') != text.rfind('#')) return {};

    WebAddress address;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    address.scheme = lowerCase(text.substr(0, colon));
    if (address.scheme != "https" && address.scheme != "http") return {};
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);

    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        address.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view afterHost;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(1, close - 1);
        for (const char c : host) {
            if (!isHex(c) && c != ':' && c != '.') return {};
        }
        if (host.find(':') == std::string_view::npos) return {};
        afterHost = authority.substr(close + 1);
    } else {
        const std::size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (host.find_first_of("[]") != std::string_view::npos) return {};
        afterHost =
            portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
    }
    if (host.empty()) return {};
    address.host = lowerCase(host);
    if (!afterHost.empty()) {
        if (afterHost.front() != ':') return {};
        const std::string_view digits = afterHost.substr(1);
        if (digits.size() > 5) return {};
        int port = 0;
        for (const char c : digits) {
            if (!isDigit(c)) return {};
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return {};
        // "host:" names no port.
        if (!digits.empty()) address.port = port;
    }

    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        address.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        address.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    address.path = std::string(rest);
    return address;
}

// A settings text as an address: without white space, then without "/" at either end.
std::optional<WebAddress> normalized(std::string_view text) {
    text = trimmed(text);
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.empty()) return {};
    return parse(text);
}

bool isDevelopmentHost(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

constexpr int kDevelopmentDashboardPort = 3000;
// Longer links are not opened: a page address with its token is far shorter.
constexpr std::size_t kMaxServerLinkLength = 2048;

WebAddress base(std::string_view apiServer, std::string_view overrideWebURL) {
    if (auto address = normalized(overrideWebURL)) return *address;
    if (auto address = normalized(apiServer)) {
        // A link opened in a browser carries nothing of the API's address but where it is: no
        // credentials, no path.
        address->userInfo.reset();
        address->path.clear();
        address->query.reset();
        address->fragment.reset();
        if (address->host.starts_with("api.")) {
            address->host.erase(0, 4);
        } else if (isDevelopmentHost(address->host) && address->port &&
                   *address->port != kDevelopmentDashboardPort) {
            address->port = kDevelopmentDashboardPort;
        }
        if (!address->host.empty()) return *address;
    }
    return *parse(WebURLResolver::defaultWebBase);
}

}  // namespace

std::string WebURLResolver::webBase(std::string_view apiServer, std::string_view overrideWebURL) {
    return base(apiServer, overrideWebURL).text();
}

std::optional<std::string> WebURLResolver::recordingURL(std::string_view id,
                                                        std::string_view apiServer,
                                                        std::string_view overrideWebURL) {
    if (id.empty()) return std::nullopt;
    WebAddress address = base(apiServer, overrideWebURL);
    address.appendComponent("archive");
    address.appendComponent(id);
    return address.text();
}

std::string WebURLResolver::settingsURL(std::string_view apiServer,
                                        std::string_view overrideWebURL) {
    WebAddress address = base(apiServer, overrideWebURL);
    address.appendComponent("settings");
    return address.text();
}

std::optional<std::string> WebURLResolver::serverLink(std::string_view link,
                                                      std::string_view server) {
    if (link.empty() || link.size() > kMaxServerLinkLength) return std::nullopt;
    if (link.front() != '/') {
        const auto address = parse(link);
        if (!address) return std::nullopt;
        return address->text();
    }
    if (link.starts_with("//")) return std::nullopt;
    auto address = normalized(server);
    if (!address) return std::nullopt;
    address->userInfo.reset();
    address->path.clear();
    address->query.reset();
    address->fragment.reset();
    // Parsed again as a whole, so the path's characters get the same checks as an absolute link.
    const auto resolved = parse(address->text() + std::string(link));
    if (!resolved) return std::nullopt;
    return resolved->text();
}

}  // namespace quorel
