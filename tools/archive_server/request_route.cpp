/*
 * Turns a request target into a RequestRoute. The query and fragment are cut off, the path is
 * split into percent-decoded components, and the component list is matched against fixed shapes.
 * methods, allows and allowHeader all derive from the endpoint alone, so one switch defines which
 * methods each endpoint answers.
 */
#include "archive_server/request_route.h"

#include <algorithm>

namespace quorel::archive_server {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Always returns at least one element: an empty path gives [""]. "//" or a trailing '/' yields an
// empty component, so "v1/projects/" gives three parts and matches nothing. On the last pass,
// slash - start is a huge length that substr clamps to the rest.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(RequestRoute::percentDecoded(path.substr(start, slash - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

}  // namespace

std::string RequestRoute::percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be present: "%4" at the end and "%zz" are copied unchanged. "%2F"
        // becomes '/' only inside its own component.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

RequestRoute RequestRoute::parse(std::string_view target) {
    RequestRoute route;
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    // A target not starting with '/', such as "*" or an absolute URL, gives an unknown route.
    if (path.empty() || path.front() != '/') return route;
    const std::vector<std::string> parts = components(path.substr(1));

    // Reading parts[0] is fine because components never returns an empty list. Under /archive, web
    // is set and any second component becomes the id, even when the shape ends up unknown, as for
    // "/archive/r1/extra".
    if (parts[0] == "archive") {
        route.web = true;
        if (parts.size() >= 2) route.recordingId = parts[1];
        constexpr std::string_view audioSuffix = ".m4a";
        if (parts.size() == 2) {
            route.endpoint = Endpoint::page;
        } else if (parts.size() == 4 && parts[3].ends_with(audioSuffix)) {
            route.endpoint = Endpoint::pageAudio;
            route.kind = parts[2];
            route.sequence = parts[3].substr(0, parts[3].size() - audioSuffix.size());
        }
        return route;
    }
    if (parts == std::vector<std::string>{"v1", "projects"}) {
        route.endpoint = Endpoint::projects;
        return route;
    }
    if (parts.size() < 3 || parts[0] != "v1" || parts[1] != "archive" || parts[2] != "recordings") {
        return route;
    }
    if (parts.size() == 3) {
        route.endpoint = Endpoint::recordings;
        return route;
    }
    route.recordingId = parts[3];
    if (parts.size() == 4) {
        route.endpoint = Endpoint::recording;
    } else if (parts.size() == 8 && parts[4] == "tracks" && parts[6] == "segments") {
        route.endpoint = Endpoint::segment;
        route.kind = parts[5];
        route.sequence = parts[7];
    }
    return route;
}

std::vector<std::string> RequestRoute::methods() const {
    // HEAD is listed wherever GET is; unknown gives an empty list, so allows refuses every method
    // there.
    switch (endpoint) {
        case Endpoint::projects:
        case Endpoint::recordings:
            return {"GET", "HEAD"};
        case Endpoint::recording:
            return {"GET", "HEAD", "PUT"};
        case Endpoint::segment:
            return {"PUT"};
        case Endpoint::page:
            return {"GET", "HEAD", "POST"};
        case Endpoint::pageAudio:
            return {"GET", "HEAD"};
        case Endpoint::unknown:
            return {};
    }
    return {};
}

bool RequestRoute::allows(std::string_view method) const {
    const auto all = methods();
    return std::find(all.begin(), all.end(), method) != all.end();
}

std::string RequestRoute::allowHeader() const {
    std::string text;
    for (const auto& method : methods()) text += (text.empty() ? "" : ", ") + method;
    return text;
}

std::optional<std::uint64_t> RequestRoute::decimal(std::string_view text) {
    // Eighteen digits cap the value at 999,999,999,999,999,999, below the signed 64-bit maximum of
    // about 9.22e18, so value * 10 + digit never overflows. Signs, spaces and empty text are
    // refused.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace quorel::archive_server
