/*
 * Sends one blocking HTTP request through a fresh libcurl easy handle per call and gathers the
 * answer into an HttpReply. Two callbacks stream into the reply: one appends body chunks to a
 * string, the other files each header line under a lower-cased name. libcurl's global setup runs
 * once per process before the first handle is made. Transport failures land in code and curlError,
 * while the HTTP status comes from the handle after the transfer.
 */
#include "tools/archive_server/http_test_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace quorel::testing {
namespace {

// Write callback: curl may call it many times per body. Returning the full byte count tells curl
// every byte was taken; any other count would abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Header callback, called once per raw header line, including the status line and the blank line
// that ends the headers. Those carry no colon and are skipped. For "Content-Type:  text/html\r\n"
// the name becomes "content-type" and the value "text/html". A repeated name keeps only its last
// value.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    const std::string line(data, size * count);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        // A value made only of blanks finds no first character, so it is stored as an empty string
        // rather than being cut with npos.
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

}  // namespace

std::optional<std::string> HttpReply::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

nlohmann::json HttpReply::json() const {
    // With exceptions turned off, invalid JSON yields a discarded value instead of throwing, so
    // callers can test is_discarded().
    return nlohmann::json::parse(body, nullptr, false);
}

HttpReply send(const HttpRequest& request) {
    static std::once_flag initialised;
    // curl_global_init must not run concurrently with other curl calls, so call_once guards it
    // even when tests send from several threads.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    // Sends bodies at once instead of waiting for "100 Continue" first.
    headers = curl_slist_append(headers, "Expect:");

    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CUSTOMREQUEST only changes the method word, so HEAD also needs NOBODY or curl would wait for
    // a body that never comes.
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // POSTFIELDS keeps the pointer without copying, so the body must stay alive until
    // curl_easy_perform returns, which holds while request is borrowed. The explicit size lets
    // bodies contain zero bytes.
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The request timeout bounds the whole transfer, and connecting alone is capped at five
    // seconds.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // Stops curl from using signals for its timeouts, which is needed when tests run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, request.pathAsIs ? 1L : 0L);
    // An empty proxy string turns off every proxy, including those set in the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (request.caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile->c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);

    reply.code = curl_easy_perform(curl);
    // curl writes the error buffer only on failure, so an empty buffer falls back to the generic
    // text for the code.
    reply.curlError = error[0] ? error : curl_easy_strerror(reply.code);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

std::string bearer(const std::string& key) {
    return "Authorization: Bearer " + key;
}

}  // namespace quorel::testing
