/*
 * Sends the project list request as one bearer-key GET through CurlExchange and maps the
 * exchange's outcome onto a ProjectListReply. settingsFrom derives the list's settings from the
 * uploads' ones, so both share the CA file while the list gets its own short time-out.
 */
#include "archive_http/project_list_client.h"

#include <algorithm>
#include <utility>

#include "archive_http/curl_exchange.h"

namespace quorel {

// Every field but the two time-outs is kept as given. The connect time-out is capped by the new
// total: an upload connect time-out of 30 s becomes 10 s, and one of 2 s stays 2 s.
ArchiveClientSettings ProjectListClient::settingsFrom(ArchiveClientSettings uploadSettings) {
    uploadSettings.timeout = kTimeout;
    uploadSettings.connectTimeout =
        std::min<std::chrono::milliseconds>(uploadSettings.connectTimeout, uploadSettings.timeout);
    return uploadSettings;
}

ProjectListClient::ProjectListClient(ArchiveClientSettings settings)
    : settings_(std::move(settings)) {}

ProjectListReply ProjectListClient::fetch(const std::string& address, std::string_view key,
                                          std::stop_token cancel) const noexcept {
    try {
        CurlExchange::Request request;
        request.method = "GET";
        request.address = address;
        request.headers = {"Authorization: Bearer " + std::string(key)};
        request.maxAnswerBytes = kMaxListBytes;
        request.failWhenLonger = true;
        auto response = CurlExchange::run(request, settings_, cancel);
        switch (response.outcome) {
            case CurlExchange::Response::Outcome::badHeader:
                // A key the exchange cannot put into a header line gets its own outcome, with
                // status 0 and no body.
                return {ProjectListReply::Outcome::unsendableKey, 0, {}, {}};
            // The sync checks the address before it asks; one that still fails here cannot be
            // reached.
            case CurlExchange::Response::Outcome::badAddress:
                return {};
            case CurlExchange::Response::Outcome::notAnswered: {
                ProjectListReply reply;
                reply.problem = std::move(response.problem);
                return reply;
            }
            case CurlExchange::Response::Outcome::answered:
                break;
        }
        // Only an answered exchange reaches this line, and ProjectListReply::answer reads its
        // status and body.
        return ProjectListReply::answer(response.status, std::move(response.body));
    } catch (...) {
        // Only running out of memory gets here.
        return {};
    }
}

}  // namespace quorel
