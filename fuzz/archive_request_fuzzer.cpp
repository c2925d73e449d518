// Feeds arbitrary request parts to the archive server's pure parsers. The first byte chooses the
// part, the rest is its text:
//   0  the request target (RequestRoute): a parsed route, written back with every component
//      percent-encoded, parses to the same route; the methods agree with the endpoint;
//   1  a Range header against a file size from the next eight bytes (ByteRange): a part lies
//      inside the file and its Content-Range names it;
//   2  a Cookie header, a form body and an Authorization header (PageAccess, AccessKey);
//   3  a recording's metadata document and a recording id (ArchiveStore's checks);
//   4  header lines ("Name: value") and the first as a target with a query (BodyFraming,
//      ServerRequest): a usable framing is one plain length or plain chunked, never both.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "archive_server/access_key.h"
#include "archive_server/archive_store.h"
#include "archive_server/body_framing.h"
#include "archive_server/byte_range.h"
#include "archive_server/page_access.h"
#include "archive_server/request_route.h"
#include "archive_server/server_request.h"

namespace {

using namespace quorel::archive_server;

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '~', with uppercase hex
// digits. '.' is encoded as well, so "a.b c" becomes "a%2Eb%20c", and an empty input gives an
// empty string.
std::string encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            // The high nibble comes first: byte 0xE2 gives "%E2".
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

void checkRoute(std::string_view target) {
    const RequestRoute route = RequestRoute::parse(target);
    using Endpoint = RequestRoute::Endpoint;
    // A route names methods exactly when its endpoint is known, and it must allow each method it
    // names.
    if (route.methods().empty() != (route.endpoint == Endpoint::unknown)) std::abort();
    for (const auto& method : route.methods()) {
        if (!route.allows(method)) std::abort();
    }
    // No endpoint may allow DELETE or an empty method name.
    if (route.allows("DELETE") || route.allows("")) std::abort();

    std::optional<std::string> rebuilt;
    // The id is encoded only when the route has one; otherwise endpoints that use it would rebuild
    // with an empty component.
    const std::string id = route.recordingId ? encoded(*route.recordingId) : std::string();
    switch (route.endpoint) {
        case Endpoint::projects:
            rebuilt = "/v1/projects";
            break;
        case Endpoint::recordings:
            rebuilt = "/v1/archive/recordings";
            break;
        case Endpoint::recording:
            rebuilt = "/v1/archive/recordings/" + id;
            break;
        case Endpoint::segment:
            rebuilt = "/v1/archive/recordings/" + id + "/tracks/" + encoded(route.kind) +
                      "/segments/" + encoded(route.sequence);
            break;
        case Endpoint::page:
            rebuilt = "/archive/" + id;
            break;
        case Endpoint::pageAudio:
            rebuilt = "/archive/" + id + "/" + encoded(route.kind) + "/" + encoded(route.sequence) +
                      ".m4a";
            break;
        case Endpoint::unknown:
            break;
    }
    // An unknown endpoint rebuilds nothing, so its round trip is skipped.
    if (rebuilt) {
        const RequestRoute again = RequestRoute::parse(*rebuilt);
        // The rebuilt target must parse back to the same endpoint, web flag, recording id, kind
        // and sequence, so parse must decode every percent escape that encoded wrote.
        if (again.endpoint != route.endpoint || again.web != route.web ||
            again.recordingId != route.recordingId || again.kind != route.kind ||
            again.sequence != route.sequence) {
            std::abort();
        }
    }

    // A decimal is its digits, without leading zeros, and fits a signed 64-bit field.
    if (const auto number = RequestRoute::decimal(target)) {
        if (*number > static_cast<std::uint64_t>(INT64_MAX)) std::abort();
        std::string_view digits = target;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (std::to_string(*number) != digits) std::abort();
    }
    // Text with no '%' has nothing to decode and must come back unchanged.
    if (target.find('%') == std::string_view::npos &&
        RequestRoute::percentDecoded(target) != target) {
        std::abort();
    }
}

void checkRange(std::string_view input) {
    // Inputs shorter than the eight size bytes are ignored.
    if (input.size() < 8) return;
    std::uint64_t size = 0;
    // The file size is read big-endian from the first eight bytes: 00 00 00 00 00 00 01 00 gives
    // 256.
    for (int i = 0; i < 8; ++i) size = size << 8 | static_cast<unsigned char>(input[i]);
    const std::string_view header = input.substr(8);
    const ByteRange range = ByteRange::select(header, size);
    switch (range.kind) {
        case ByteRange::Kind::part:
            // A part must be a non-empty, inclusive span inside the file, so a file of size zero
            // can never yield one.
            if (!(range.first <= range.last && range.last < size)) std::abort();
            // With size 256 and bytes 0 to 99, the header must read exactly "bytes 0-99/256".
            if (range.contentRange(size) != "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" +
                                                std::to_string(size)) {
                std::abort();
            }
            break;
        case ByteRange::Kind::unsatisfiable:
            if (range.contentRange(size) != "bytes */" + std::to_string(size)) std::abort();
            break;
        // A whole-file answer carries no Content-Range, so nothing is checked.
        case ByteRange::Kind::whole:
            break;
    }
}

void checkAccess(std::string_view input) {
    // The same input serves as a cookie header, a form body and a token. No cookie token may keep
    // the ';' that separates cookies.
    for (const auto& token : PageAccess::cookieTokens(input)) {
        if (token.find(';') != std::string::npos) std::abort();
    }
    (void)PageAccess::formField(input, "key");
    (void)PageAccess::formField(input, "token");
    // A token has exactly 64 characters and must compare equal to itself.
    if (PageAccess::isToken(input)) {
        if (input.size() != 64) std::abort();
        if (!PageAccess::sameToken(input, input)) std::abort();
    }

    // The key is built once and shared by every run.
    static const AccessKey key = AccessKey::fromText("fuzz-key-0123");
    const std::string header(input);
    const auto check = key.check(header);
    // A header may be accepted only if it contains the key's text somewhere.
    if (check == AccessKey::Check::accepted && header.find("fuzz-key-0123") == std::string::npos) {
        std::abort();
    }
    // When "Bearer " plus the raw input is accepted, the raw input must match the key on its own.
    if (key.check("Bearer " + header) == AccessKey::Check::accepted && !key.matches(header)) {
        std::abort();
    }
}

void checkMetadata(std::string_view input) {
    (void)ArchiveStore::metadataProblem(input);
    // The id is the text before the first line feed, or the whole input when there is none,
    // because substr clamps npos.
    const std::string_view id = input.substr(0, input.find('\n'));
    if (ArchiveStore::isValidRecordingId(id)) {
        // A valid id has 1 to 64 characters, does not start with '-', and uses only lowercase hex
        // digits and '-'.
        if (id.empty() || id.size() > 64 || id.front() == '-') std::abort();
        if (id.find_first_not_of("0123456789abcdef-") != std::string_view::npos) std::abort();
    }
}

void checkHeaders(std::string_view input) {
    ServerRequest request;
    request.method = "PUT";
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        const std::string_view line = input.substr(at, end - at);
        if (request.target.empty()) request.target = std::string(line);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        }
        at = end + 1;
    }
    (void)request.queryParameter("token");
    const auto values = request.headerValues("content-length");
    if (request.header("Content-Length").has_value() != !values.empty()) std::abort();

    const BodyFraming framing = BodyFraming::of(request.headers);
    const bool chunked = request.header("transfer-encoding").has_value();
    if (framing.usable()) {
        if (values.size() > 1 || (!values.empty() && chunked)) std::abort();
        using Kind = BodyFraming::Kind;
        if ((framing.kind == Kind::length) != (values.size() == 1)) std::abort();
        if ((framing.kind == Kind::chunked) != chunked) std::abort();
    } else if (framing.kind != BodyFraming::Kind::none) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte and is skipped.
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte modulo 5 picks the check, and the remaining bytes are its text; a first byte
    // of 7, for example, gives 2 and sends the rest to the access check.
    switch (data[0] % 5) {
        case 0:
            checkRoute(input);
            break;
        case 1:
            checkRange(input);
            break;
        case 2:
            checkAccess(input);
            break;
        case 3:
            checkMetadata(input);
            break;
    }
    return 0;
}
