/*
 * Downloads a model file over HTTP(S) in one blocking call and streams it into a
 * ModelDownloadSink, optionally resuming from a byte offset with a Range request. fetch() checks
 * the address, configures a fresh easy handle (redirects only to https, TLS verification, connect,
 * total and stall limits) and runs it with curl_easy_perform. The Transfer given to curl's
 * callbacks calls the sink's begin() once with the status, length and range start before the first
 * body bytes, then write() with each piece. The result is absent on success or when the sink
 * stopped the download; otherwise it is a message for the user.
 */
#include "archive_http/model_download_client.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <utility>

#include "core/util/untrusted_text.h"

namespace quorel {
namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first byte of "bytes <first>-<last>/<total>", or absent.
std::optional<std::uint64_t> rangeStart(std::string_view contentRange) {
    constexpr std::string_view unit = "bytes ";
    if (!contentRange.starts_with(unit)) return std::nullopt;
    contentRange.remove_prefix(unit.size());
    std::uint64_t first = 0;
    const auto [end, error] =
        std::from_chars(contentRange.data(), contentRange.data() + contentRange.size(), first);
    // The end test comes before *end, so a number that fills the whole text is never read past.
    if (error != std::errc() || end == contentRange.data() + contentRange.size() || *end != '-') {
        return std::nullopt;
    }
    return first;
}

// Hands the answer to the sink: the head before the first body bytes, then every piece.
struct Transfer {
    CURL* easy = nullptr;
    ModelDownloadSink* sink = nullptr;
    const std::stop_token* cancel = nullptr;
    bool begun = false;
    // The sink ended the transfer; that is not a failure of the transport.
    bool stoppedBySink = false;

    // Runs at most once per transfer, because `begun` is set first and both callers test it.
    bool begin() {
        begun = true;
        ModelDownloadResponse response;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        // Stays -1 when the server sent no length, for example with a chunked answer; bodyLength
        // then keeps its default.
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            response.bodyLength = static_cast<std::uint64_t>(length);
        }
        curl_header* header = nullptr;
        if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
            header) {
            response.rangeStart = rangeStart(header->value);
        }
        if (sink->begin(response)) return true;
        stoppedBySink = true;
        return false;
    }
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The first body piece triggers begin(). A sink that declines the head stops the transfer
    // before any byte reaches write().
    if (!transfer->begun && !transfer->begin()) return 0;
    // Handing back fewer bytes than were given ends the transfer with a write error.
    if (!transfer->sink->write(std::string_view(data, n))) {
        transfer->stoppedBySink = true;
        return 0;
    }
    return n;
}

// curl calls this regularly during the transfer; a non-zero return aborts it with
// CURLE_ABORTED_BY_CALLBACK, which fetch() reports as cancelled. The progress counts are ignored.
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->cancel->stop_requested() ? 1 : 0;
}

// Whether `address` may be fetched: https anywhere, plain http only from this computer.
bool allowedAddress(const std::string& address) {
    CURLU* url = curl_url();
    if (!url) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool allowed = false;
    if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string_view name = host;
        // Only the "http" scheme is restricted. An http host passes when it is "localhost",
        // "[::1]" (curl keeps the brackets) or any name starting with "127.".
        allowed = std::string_view(scheme) != "http" || name == "localhost" || name == "[::1]" ||
                  name.starts_with("127.");
    } else {
        allowed = true;  // not an address curl can read: curl says why
    }
    // curl_free accepts null, so this also covers the paths where a part was never read.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(url);
    return allowed;
}

}  // namespace

ModelDownloadClient::ModelDownloadClient(Settings settings) : settings_(std::move(settings)) {}

std::optional<std::string> ModelDownloadClient::fetch(const Request& request,
                                                      ModelDownloadSink& sink,
                                                      const std::stop_token& cancel) {
    initializeCurl();
    // A stop requested before the start returns at once, without touching the network.
    if (cancel.stop_requested()) return "The model download was cancelled.";
    if (!allowedAddress(request.address)) {
        return "The model download failed: a plain http:// address is only accepted on this "
               "computer (127.0.0.1, ::1 or localhost); use https.";
    }
    Easy easy(curl_easy_init());
    if (!easy) return "The model download could not be prepared.";
    CURL* h = easy.get();
    Transfer transfer{h, &sink, &cancel};
    char details[CURL_ERROR_SIZE] = {};
    // "<from>-" asks for everything from byte `from` to the end; for example, from 1048576 gives
    // "1048576-". The range is only set when from is above 0.
    const std::string range = std::to_string(request.from) + "-";

    bool configured = true;
    // Every option is still applied after a failure, but one failure is enough to refuse the
    // download. Redirects are followed up to five times, and only to https.
    auto set = [&configured](CURLcode code) { configured = configured && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, request.address.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         std::max<long>(1, static_cast<long>(settings_.connectTimeout.count()))));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                         std::max<long>(1, static_cast<long>(settings_.minimumRate))));
    set(curl_easy_setopt(
        h, CURLOPT_TIMEOUT_MS,
        std::max<long>(1, static_cast<long>(settings_.totalTimeout.count() * 1000))));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         std::max<long>(1, static_cast<long>(settings_.stallTimeout.count()))));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    if (settings_.caFile) set(curl_easy_setopt(h, CURLOPT_CAINFO, settings_.caFile->c_str()));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, "Quorel"));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    // With from 0 no Range is sent, so the whole file is asked for.
    if (request.from > 0) set(curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkCancel));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, details));
    if (!configured) return "The model download could not be prepared.";

    const CURLcode result = curl_easy_perform(h);
    // Checked first, because a sink that stopped makes curl end with a write error, and that is
    // not a failure of the download.
    if (transfer.stoppedBySink) return std::nullopt;
    // Only checkCancel aborts by callback, so this result always means a stop was requested.
    if (result == CURLE_ABORTED_BY_CALLBACK) return "The model download was cancelled.";
    if (result != CURLE_OK) {
        // curl's details can name a host from a redirect the server chose.
        const std::string text = details[0] != '\0' ? UntrustedText::cleaned(details)
                                                    : std::string(curl_easy_strerror(result));
        return "The model download failed: " + text + ".";
    }
    // An answer without a body (an error status, or an empty file) still has its head.
    if (!transfer.begun) transfer.begin();
    return std::nullopt;
}

}  // namespace quorel
