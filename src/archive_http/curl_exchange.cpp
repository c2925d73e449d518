/*
 * Carries out one CurlExchange::Request. run() checks the address and the header lines before
 * anything is sent, builds a fresh easy handle with its header list, time-outs and TLS options,
 * and attaches the body reader, the answer sink and, when one is given, the pool's share handle.
 * perform() drives the transfer through a private multi handle so that a stop request interrupts
 * the wait. A failed transfer becomes user-facing text through problemText(), and a finished one
 * yields the status, the kept answer bytes and any Retry-After value. Every early return keeps the
 * default outcome, notAnswered, except the two checks that set badAddress and badHeader.
 */
#include "archive_http/curl_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/projects/server_address.h"

namespace quorel {
namespace {

// These deleters release each curl object made in run(), perform() and parseAddress() on every
// return path.
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;
using CurlText = std::unique_ptr<char, CurlFree>;

using Response = CurlExchange::Response;

// The address as an https URL with a host, or an http URL whose host is this computer, or null.
// Only printable ASCII is accepted so that what goes on the request line is exactly the configured
// text; the path is kept as written.
Url parseAddress(const std::string& address) {
    // Space (0x20) and DEL are refused along with the control bytes, so an address containing a
    // space is rejected rather than escaped.
    const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
    if (!printable || address.empty()) return nullptr;
    Url url(curl_url());
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return nullptr;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    const bool gotScheme = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    // Each text is owned right after its call, so both are freed on every return below.
    CurlText schemeText(scheme);
    const bool gotHost = curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    CurlText hostText(host);
    if (!gotScheme || !gotHost || !host || host[0] == '\0') return nullptr;
    const std::string_view name(scheme);
    if (name == "https") return url;
    // Plain http carries the key in the clear: only to this computer.
    std::string_view hostName(host);
    // curl gives an IPv6 host with its brackets, e.g. "[::1]"; these are stripped to "::1" for the
    // loopback check.
    if (hostName.starts_with('[') && hostName.ends_with(']')) {
        hostName = hostName.substr(1, hostName.size() - 2);
    }
    if (name == "http" && ServerAddress::isLoopbackHost(hostName)) return url;
    return nullptr;
}

// Read state for a PUT body: the bytes, a pointer to the Request's check (which may hold no
// function) and how far curl has read.
struct UploadBody {
    std::string_view bytes;
    const std::function<bool(std::size_t, std::string_view)>* check = nullptr;
    std::size_t offset = 0;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<UploadBody*>(user);
    // Hands out at most what curl's buffer holds and what is left. For example, with a 100000-byte
    // body, a 65536-byte buffer and offset 65536, n is 34464. At the end n is 0, which tells curl
    // the body is complete.
    const std::size_t n = std::min(size * count, body->bytes.size() - body->offset);
    // The check sees each piece before it is copied, so a refused piece never leaves. The
    // zero-length read at the end skips the check.
    if (n > 0 && *body->check && !(*body->check)(body->offset, body->bytes.substr(body->offset, n)))
        return CURL_READFUNC_ABORT;
    std::copy_n(body->bytes.data() + body->offset, n, buffer);
    body->offset += n;
    return n;
}

// Lets curl rewind the body, for instance to resend it. Only absolute positions inside the body
// are accepted.
int seekBody(void* user, curl_off_t offset, int origin) {
    auto* body = static_cast<UploadBody*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > body->bytes.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    // A check sees the body from its start.
    if (*body->check && offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    body->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct AnswerSink {
    std::string bytes;
    std::size_t max = 0;
    bool failWhenLonger = false;
};

std::size_t keepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<AnswerSink*>(user);
    const std::size_t n = size * count;
    // Because append never adds more than `room`, bytes.size() never exceeds max and this
    // subtraction cannot wrap.
    const std::size_t room = answer->max - answer->bytes.size();
    // Handing back fewer bytes than were given ends the transfer with a write error.
    if (n > room && answer->failWhenLonger) return 0;
    answer->bytes.append(data, std::min(n, room));
    // Reporting all n bytes as taken, even when some were dropped, keeps the transfer going, so a
    // long answer is cut short rather than failed.
    return n;
}

// Runs the transfer on a multi handle so that a stop request wakes the wait at once. Returns
// absent when the request was cancelled.
std::optional<CURLcode> perform(CURL* easy, const std::stop_token& cancel) {
    Multi multi(curl_multi_init());
    // A failed set-up reads as a transfer error, and problemText gives no specific text for it.
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    std::optional<CURLcode> result;
    bool cancelled = false;
    {
        CURLM* handle = multi.get();
        // The callback breaks curl_multi_poll out of its wait from the thread that requests the
        // stop, or runs here at once if the stop came earlier. It is deregistered at the end of
        // this block, before the handle is removed.
        std::stop_callback wake(cancel, [handle] { curl_multi_wakeup(handle); });
        int running = 1;
        while (!result) {
            // Checked before each step, so a wake-up caused by a stop ends the loop without
            // driving the transfer further.
            if (cancel.stop_requested()) {
                cancelled = true;
                break;
            }
            if (curl_multi_perform(handle, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            // Drains every queued message; only the DONE message for this easy handle sets the
            // result.
            while (CURLMsg* message = curl_multi_info_read(handle, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;
            }
            if (result) break;
            if (running == 0) {
                // Finished without a message: cannot happen, but never wait for nothing.
                result = CURLE_FAILED_INIT;
                break;
            }
            // Waits up to one second for socket activity or a wake-up, then loops to look for a
            // stop and drive the transfer again.
            if (curl_multi_poll(handle, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    // A cancelled transfer yields absent whatever curl had reached, so run() reports notAnswered
    // with an empty problem.
    if (cancelled) return std::nullopt;
    return result;
}

// OpenSSL's verification result for a certificate past its end date.
constexpr long kCertificateHasExpired = 10;

// What the user is told for a request that ended with `code`; empty for the general case.
std::string problemText(CURL* easy, CURLcode code, const char* errorText) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verifyResult = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            if (verifyResult == kCertificateHasExpired) {
                return "The server's certificate has expired; its administrator must renew it "
                       "(or this computer's clock is wrong)";
            }
            // The chain was trusted but curl's own check of the name failed ("SSL: no
            // alternative certificate subject name matches target host name").
            if (std::string_view(errorText).find("subject name") != std::string_view::npos) {
                return "The server's certificate is for another host name; check the server "
                       "address";
            }
            return "The server's certificate is not trusted; if the server uses its own "
                   "certificate authority, set QUOREL_CA_FILE to its certificate";
        }
        case CURLE_SSL_CACERT_BADFILE:
            return "The CA file cannot be read; check the path in QUOREL_CA_FILE";
        case CURLE_OPERATION_TIMEDOUT:
            return "The server did not answer in time; check your connection or try again later";
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
            // Only a refused connection gets its own text; other connect failures fall back to the
            // general case.
            if (osError != ECONNREFUSED) return {};
            return "The server refused the connection; check the port in the server address "
                   "and that the server is running";
        }
        case CURLE_COULDNT_RESOLVE_HOST:
            return "The server's name does not resolve; check the server address and your "
                   "connection";
        default:
            return {};
    }
}

}  // namespace

void CurlExchange::initialize() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single global set-up.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlExchange::hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

Response CurlExchange::run(const Request& request, const ArchiveClientSettings& settings,
                           const std::stop_token& cancel, const CurlConnectionPool* pool) {
    initialize();
    Response response;
    const Url url = parseAddress(request.address);
    if (!url) {
        response.outcome = Response::Outcome::badAddress;
        return response;
    }
    // Header lines are checked before any handle is made, so a bad line means nothing is sent at
    // all.
    for (const auto& line : request.headers) {
        if (hasControlCharacter(line)) {
            response.outcome = Response::Outcome::badHeader;
            return response;
        }
    }
    // A stop requested before sending gives notAnswered with no problem text, the same as a stop
    // during the transfer.
    if (cancel.stop_requested()) return response;

    Easy easy(curl_easy_init());
    if (!easy) return response;
    HeaderList headerList;
    // curl_slist_append returns the list's head, which is the same node once the list exists, or
    // null, leaving the old list intact. Releasing first keeps reset() from freeing a head that
    // did not change.
    auto addHeader = [&headerList](const std::string& line) {
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (!extended) return false;
        headerList.release();
        headerList.reset(extended);
        return true;
    };
    bool listed = true;
    for (const auto& line : request.headers) listed = listed && addHeader(line);
    // No "Expect: 100-continue" round trip before large bodies.
    listed = listed && addHeader("Expect:");
    if (!listed) return response;

    const bool put = request.method == "PUT";
    UploadBody upload{request.body, &request.checkBody};
    AnswerSink answer{{}, request.maxAnswerBytes, request.failWhenLonger};
    // Both time-outs are kept at least 1 ms, since 0 means no time-out to curl. The connect
    // time-out is clamped into [1, timeout]; for example, a 60000 ms timeout with a 90000 ms
    // connect time-out gives 60000.
    const auto timeout = std::max<long>(1, static_cast<long>(settings.timeout.count()));
    const auto connectTimeout =
        std::clamp<long>(static_cast<long>(settings.connectTimeout.count()), 1, timeout);
    CURL* h = easy.get();
    // Passing the parsed handle makes curl send exactly the URL that parseAddress accepted.
    bool configured = curl_easy_setopt(h, CURLOPT_CURLU, url.get()) == CURLE_OK;
    auto set = [&configured](CURLcode code) { configured = configured && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    if (settings.caFile) set(curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile->c_str()));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, "Quorel"));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
    if (pool && pool->share()) set(curl_easy_setopt(h, CURLOPT_SHARE, pool->share()));
    // A known body size lets curl send a Content-Length instead of a chunked body.
    if (put) {
        set(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
        set(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBody));
        set(curl_easy_setopt(h, CURLOPT_READDATA, &upload));
        set(curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekBody));
        set(curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload));
    } else {
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    }
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepAnswer));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer));
    // The buffer must outlive the transfer; problemText reads curl's message from it after
    // perform.
    char errorText[CURL_ERROR_SIZE] = {};
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText));
    if (!configured) return response;

    const auto result = perform(h, cancel);
    if (!result) return response;
    if (*result != CURLE_OK) {
        response.problem = problemText(h, *result, errorText);
        return response;
    }

    response.outcome = Response::Outcome::answered;
    // An HTTP error status still counts as answered; the callers judge the status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(answer.bytes);
    curl_header* header = nullptr;
    // Index 0 with request -1 reads the first Retry-After header of the last response curl
    // received.
    if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header) {
        response.retryAfter = header->value;
    }
    return response;
}

}  // namespace quorel
