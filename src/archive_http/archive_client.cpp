#include "archive_http/archive_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/upload/unicode_text.h"

namespace quorel {
namespace {

constexpr const char* kUnreachable = "Can't reach the server";
constexpr const char* kBadAddress = "Bad server address";
constexpr const char* kBadChecksum = "The segment's checksum in the manifest is not valid";
constexpr const char* kRecordingsPath = "/v1/archive/recordings/";
// Only an error text is read from an answer; anything past this is not kept.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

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

void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The address as an http or https URL with a host, or null. Only printable ASCII is accepted so
// that what goes on the request line is exactly the configured text; the path is kept as written.
Url parseAddress(const std::string& address) {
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
    CurlText schemeText(scheme);
    const bool gotHost = curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    CurlText hostText(host);
    if (!gotScheme || !gotHost || !host || host[0] == '\0') return nullptr;
    const std::string_view name(scheme);
    if (name != "http" && name != "https") return nullptr;
    return url;
}

struct UploadBody {
    std::string_view bytes;
    std::size_t offset = 0;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<UploadBody*>(user);
    const std::size_t n = std::min(size * count, body->bytes.size() - body->offset);
    std::copy_n(body->bytes.data() + body->offset, n, buffer);
    body->offset += n;
    return n;
}

int seekBody(void* user, curl_off_t offset, int origin) {
    auto* body = static_cast<UploadBody*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > body->bytes.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    body->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

std::size_t keepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (answer->size() < kMaxAnswerBytes) {
        answer->append(data, std::min(n, kMaxAnswerBytes - answer->size()));
    }
    return n;
}

// Runs the transfer on a multi handle so that a stop request wakes the wait at once. Returns
// absent when the request was cancelled.
std::optional<CURLcode> perform(CURL* easy, const std::stop_token& cancel) {
    Multi multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    std::optional<CURLcode> result;
    bool cancelled = false;
    {
        CURLM* handle = multi.get();
        std::stop_callback wake(cancel, [handle] { curl_multi_wakeup(handle); });
        int running = 1;
        while (!result) {
            if (cancel.stop_requested()) {
                cancelled = true;
                break;
            }
            if (curl_multi_perform(handle, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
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
            if (curl_multi_poll(handle, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    if (cancelled) return std::nullopt;
    return result;
}

ArchiveAnswer send(const std::string& server, std::string_view key,
                   const ArchiveClientSettings& settings, const std::stop_token& cancel,
                   const std::string& path, const std::vector<std::string>& headers,
                   std::string_view body) {
    initializeCurl();
    const Url url = parseAddress(server + path);
    if (!url) return ArchiveAnswer::conflict(kBadAddress);
    // A line break in the key would end the header early; such a key cannot be the user's.
    if (hasControlCharacter(key)) return ArchiveAnswer::unauthorized();
    if (cancel.stop_requested()) return ArchiveAnswer::transient(kUnreachable);

    Easy easy(curl_easy_init());
    if (!easy) return ArchiveAnswer::transient(kUnreachable);
    HeaderList headerList;
    auto addHeader = [&headerList](const std::string& line) {
        curl_slist* extended = curl_slist_append(headerList.get(), line.c_str());
        if (!extended) return false;
        headerList.release();
        headerList.reset(extended);
        return true;
    };
    bool listed = addHeader("Authorization: Bearer " + std::string(key));
    for (const auto& line : headers) listed = listed && addHeader(line);
    // No "Expect: 100-continue" round trip before large bodies.
    listed = listed && addHeader("Expect:");
    if (!listed) return ArchiveAnswer::transient(kUnreachable);

    UploadBody upload{body};
    std::string answer;
    const auto timeout = std::max<long>(1, static_cast<long>(settings.timeout.count()));
    const auto connectTimeout =
        std::clamp<long>(static_cast<long>(settings.connectTimeout.count()), 1, timeout);
    CURL* h = easy.get();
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
    set(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
    set(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBody));
    set(curl_easy_setopt(h, CURLOPT_READDATA, &upload));
    set(curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekBody));
    set(curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepAnswer));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer));
    if (!configured) return ArchiveAnswer::transient(kUnreachable);

    const auto result = perform(h, cancel);
    if (!result || *result != CURLE_OK) return ArchiveAnswer::transient(kUnreachable);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::optional<std::string> retryAfter;
    curl_header* header = nullptr;
    if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header) {
        retryAfter = header->value;
    }
    return ArchiveAnswer::fromStatus(
        status, answer, ArchiveClient::parseRetryAfter(std::move(retryAfter), nowTimestamp()));
}

// --- Retry-After dates ---

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Reads the pattern "EEE, dd MMM yyyy HH:mm:ss zzz" left to right.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : text_(text) {}

    bool literal(char c) {
        if (text_.empty() || text_.front() != c) return false;
        text_.remove_prefix(1);
        return true;
    }
    // Between minDigits and maxDigits decimal digits.
    std::optional<int> number(std::size_t minDigits, std::size_t maxDigits) {
        std::size_t n = 0;
        int value = 0;
        while (n < maxDigits && n < text_.size() && text_[n] >= '0' && text_[n] <= '9') {
            value = value * 10 + (text_[n] - '0');
            ++n;
        }
        if (n < minDigits) return std::nullopt;
        text_.remove_prefix(n);
        return value;
    }
    template <std::size_t N>
    std::optional<int> name(const std::array<std::string_view, N>& names) {
        if (text_.size() < 3) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i) {
            if (equalsIgnoringCase(text_.substr(0, 3), names[i])) {
                text_.remove_prefix(3);
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    // "GMT" or "UTC", optionally followed by an offset such as "+01:00"; the offset in minutes.
    std::optional<int> zone() {
        if (text_.size() < 3 || !(equalsIgnoringCase(text_.substr(0, 3), "GMT") ||
                                  equalsIgnoringCase(text_.substr(0, 3), "UTC"))) {
            return std::nullopt;
        }
        text_.remove_prefix(3);
        if (text_.empty()) return 0;
        const int sign = text_.front() == '+' ? 1 : text_.front() == '-' ? -1 : 0;
        if (sign == 0) return std::nullopt;
        text_.remove_prefix(1);
        const auto hours = number(1, 2);
        if (!hours || *hours > 23) return std::nullopt;
        int minutes = 0;
        if (literal(':')) {
            const auto m = number(2, 2);
            if (!m || *m > 59) return std::nullopt;
            minutes = *m;
        }
        return sign * (*hours * 60 + minutes);
    }
    bool atEnd() const { return text_.empty(); }

  private:
    std::string_view text_;
};

std::optional<Timestamp> parseHttpDate(std::string_view text) {
    DateReader reader(text);
    if (!reader.name(kWeekdays) || !reader.literal(',') || !reader.literal(' '))
        return std::nullopt;
    const auto day = reader.number(1, 2);
    if (!day || !reader.literal(' ')) return std::nullopt;
    const auto month = reader.name(kMonths);
    if (!month || !reader.literal(' ')) return std::nullopt;
    const auto year = reader.number(4, 4);
    if (!year || !reader.literal(' ')) return std::nullopt;
    const auto hour = reader.number(2, 2);
    if (!hour || !reader.literal(':')) return std::nullopt;
    const auto minute = reader.number(2, 2);
    if (!minute || !reader.literal(':')) return std::nullopt;
    const auto second = reader.number(2, 2);
    if (!second || !reader.literal(' ')) return std::nullopt;
    const auto offsetMinutes = reader.zone();
    if (!offsetMinutes || !reader.atEnd()) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year),
                              std::chrono::month(static_cast<unsigned>(*month + 1)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    // The weekday name is read but not checked against the date.
    return Timestamp(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second) -
           minutes(*offsetMinutes);
}

std::optional<double> parseSeconds(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ArchiveClient::ArchiveClient(std::string server, ArchiveClientSettings settings)
    : server_(std::move(server)), settings_(std::move(settings)) {}

ArchiveAnswer ArchiveClient::putMetadata(std::string_view key, std::string_view id,
                                         std::string_view json) const noexcept {
    try {
        return send(server_, key, settings_, cancel_.get_token(), kRecordingsPath + std::string(id),
                    {"Content-Type: application/json"}, json);
    } catch (...) {
        // Only running out of memory gets here.
        return ArchiveAnswer::transient(kUnreachable);
    }
}

ArchiveAnswer ArchiveClient::putSegment(std::string_view key, std::string_view id,
                                        Track::Kind track, const Segment& segment,
                                        std::string_view bytes) const noexcept {
    try {
        if (hasControlCharacter(segment.sha256)) return ArchiveAnswer::conflict(kBadChecksum);
        const std::string path = kRecordingsPath + std::string(id) + "/tracks/" +
                                 std::string(Track::toString(track)) + "/segments/" +
                                 std::to_string(segment.sequence);
        return send(server_, key, settings_, cancel_.get_token(), path,
                    {"Content-Type: audio/mp4", "X-Content-SHA256: " + segment.sha256,
                     "X-Segment-Start-Frame: " + std::to_string(segment.startFrame),
                     "X-Segment-Frames: " + std::to_string(segment.frames)},
                    bytes);
    } catch (...) {
        return ArchiveAnswer::transient(kUnreachable);
    }
}

void ArchiveClient::cancel() noexcept {
    cancel_.request_stop();
}

std::optional<double> ArchiveClient::parseRetryAfter(std::optional<std::string> value,
                                                     Timestamp now) {
    if (!value) return std::nullopt;
    const std::string_view text = UnicodeText::trimmed(*value);
    if (text.empty()) return std::nullopt;
    if (const auto seconds = parseSeconds(text)) {
        if (std::isfinite(*seconds) && *seconds > 0) return *seconds;
    }
    const auto date = parseHttpDate(text);
    if (!date) return std::nullopt;
    const double wait = std::chrono::duration<double>(*date - now).count();
    if (wait > 0) return wait;
    return std::nullopt;
}

}  // namespace quorel
