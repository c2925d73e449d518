/*
 * Answers requests for a recording's web page and its segment audio. Access is decided in this
 * order: a posted key form, then a ?token= link, then the API key header or a page-token cookie. A
 * correct form key makes the store issue a page token. A correct key or link token leads to grant,
 * which sets the cookie and redirects, and wrong ones are counted by KeyGuard. A StorageError
 * becomes a 500 page, or a 507 when the storage is full, and is noted in the log.
 */
#include "archive_server/page_routes.h"

#include "archive_server/html_answer.h"
#include "archive_server/page_access.h"
#include "archive_server/recording_page.h"
#include "archive_server/segment_download.h"
#include "archive_server/storage_error.h"

namespace quorel::archive_server {

PageRoutes::PageRoutes(ArchiveStore& store, KeyGuard& keys, bool secure,
                       std::shared_ptr<RequestLog> log)
    : store_(store), keys_(keys), secure_(secure), log_(std::move(log)) {}

void PageRoutes::answer(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res) {
    // The id's form is checked before any store lookup, so a malformed id gets a 404 without the
    // store being read.
    if (route.endpoint == RequestRoute::Endpoint::unknown || !route.recordingId ||
        !ArchiveStore::isValidRecordingId(*route.recordingId)) {
        return messagePage(res, 404, "Not found", "There is no page at this address.");
    }
    if (!route.allows(req.method)) {
        res.setHeader("Allow", route.allowHeader());
        return messagePage(res, 405, "Not allowed", req.method + " is not allowed here.");
    }
    const std::string& id = *route.recordingId;
    const bool isPage = route.endpoint == RequestRoute::Endpoint::page;

    try {
        if (isPage && req.method == "POST") {
            // A post with no key field counts as a refused key, as a wrong key does.
            const auto key = PageAccess::formField(req.body, "key");
            if (!key || !keys_.matches(*key)) {
                keys_.refused(req);
                return keyForm(id, /*refused=*/true, res);
            }
            // This is reached only with the right key, so the 404 below tells only key holders
            // that a recording is missing.
            const auto token = store_.issuePageToken(id);
            if (!token)
                return messagePage(res, 404, "Not found", "There is no recording with this id.");
            return grant(id, *token, res);
        }
        // The token is fetched once, for both the link and the cookie checks; when it is empty,
        // neither can open the page.
        const auto token = store_.pageToken(id);
        // A token in the query is acted on only for the page itself; other endpoints ignore it.
        if (isPage && req.queryParameter("token")) {
            if (!token || !PageAccess::sameToken(*req.queryParameter("token"), *token)) {
                keys_.refused(req);
                return keyForm(id, /*refused=*/true, res);
            }
            return grant(id, *token, res);
        }
        if (!hasPageAccess(req, token)) {
            // A visit without credentials is not counted as a refusal. Every well-formed id,
            // existing or not, gets the same 401 form.
            if (isPage) return keyForm(id, /*refused=*/false, res);
            return messagePage(res, 401, "Not allowed", "Open the recording's page first.");
        }
        // Segment audio is served only after the access check above.
        if (!isPage) return answerSegmentAudio(store_, route, req, res);
        // The recording is looked up only after access is granted, so this 404 is shown only to
        // visitors who hold access.
        const auto recording = store_.recording(id);
        if (!recording)
            return messagePage(res, 404, "Not found", "There is no recording with this id.");
        // A fresh nonce is made for each answer and passed to both htmlAnswer and the page
        // builder, so the two agree.
        const std::string nonce = pageNonce();
        htmlAnswer(res, 200, nonce, RecordingPage::player(*recording, nonce));
    } catch (const StorageError& error) {
        if (log_) log_->note("storage failure: " + std::string(error.what()));
        messagePage(res, error.isFull() ? 507 : 500, "Storage failure",
                    "The recording could not be read.");
    }
}

// The API key as a header (for tools), or a cookie holding the recording's page token.
bool PageRoutes::hasPageAccess(const ServerRequest& req,
                               const std::optional<std::string>& token) const {
    // The Bearer key is checked without counting a wrong one; refusals are counted only on the
    // form and link paths.
    if (keys_.carriesKey(req)) return true;
    if (!token) return false;
    // Every Cookie header and every quorel_page cookie in it is tried, because a browser may send
    // several cookies whose paths match.
    for (const std::string& cookies : req.headerValues("Cookie")) {
        for (const std::string& presented : PageAccess::cookieTokens(cookies)) {
            if (PageAccess::sameToken(presented, *token)) return true;
        }
    }
    return false;
}

void PageRoutes::keyForm(const std::string& id, bool refused, ServerAnswer& res) const {
    const std::string nonce = pageNonce();
    htmlAnswer(res, 401, nonce, RecordingPage::keyForm(id, refused, nonce));
}

// Hands the browser the cookie and sends it on to the page's plain address, so the token does not
// stay in the address bar (nor go out as a referrer).
void PageRoutes::grant(const std::string& id, const std::string& token, ServerAnswer& res) const {
    // The cookie is limited to this recording's path and is marked Secure when secure_ is set.
    res.setHeader("Set-Cookie", PageAccess::cookie(id, token, secure_));
    res.setHeader("Location", RecordingPage::path(id));
    // A 303 makes the browser fetch the Location with GET, so a posted key form is not sent again
    // on reload.
    messagePage(res, 303, "Opening the recording", "Go on to " + RecordingPage::path(id) + ".");
}

}  // namespace quorel::archive_server
