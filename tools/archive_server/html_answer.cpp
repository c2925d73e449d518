/*
 * Builds the HTML answers: each page gets a nonce, and htmlAnswer sets the status, a
 * Content-Security-Policy naming that nonce, and headers that keep the page out of caches and
 * referrers.
 */
#include "archive_server/html_answer.h"

#include "archive_server/page_access.h"
#include "archive_server/recording_page.h"

namespace quorel::archive_server {

std::string pageNonce() {
    return PageAccess::newToken().substr(0, 32);
}

void htmlAnswer(ServerAnswer& res, int status, const std::string& nonce, std::string html) {
    res.status = status;
    res.setHeader("Content-Security-Policy", RecordingPage::contentSecurityPolicy(nonce));
    res.setHeader("Referrer-Policy", "no-referrer");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Cache-Control", "no-store");
    res.setContent(std::move(html), "text/html; charset=utf-8");
}

void messagePage(ServerAnswer& res, int status, std::string_view heading, std::string_view text) {
    // The nonce given to the page and to its policy must be the same one.
    const std::string nonce = pageNonce();
    htmlAnswer(res, status, nonce, RecordingPage::message(heading, text, nonce));
}

}  // namespace quorel::archive_server
