/*
 * Puts KeyAttempts in front of an AccessKey: shutOut() answers 429 for an address past its
 * refused-key limit, checkApiKey() answers 401 for a missing or refused Bearer key and counts
 * refusals, and the other methods check a key without writing any answer.
 */
#include "archive_server/key_guard.h"

#include "archive_server/json_answer.h"

namespace quorel::archive_server {

KeyGuard::KeyGuard(AccessKey key, unsigned int attempts, std::chrono::seconds period,
                   std::shared_ptr<RequestLog> log)
    : key_(std::move(key)), attempts_(attempts, period), log_(std::move(log)) {}

bool KeyGuard::shutOut(const ServerRequest& req, ServerAnswer& res) {
    const auto wait = attempts_.shutOut(req.remoteAddress);
    if (wait.count() == 0) return false;
    res.setHeader("Retry-After", std::to_string(wait.count()));
    jsonError(res, 429, "too many refused keys from this address; try again later");
    res.closeConnection = true;
    // Kept out of the request log; the shut-out is noted once, by refused(), when it begins.
    res.logged = false;
    return true;
}

bool KeyGuard::checkApiKey(const ServerRequest& req, ServerAnswer& res) {
    switch (key_.check(req.header("Authorization"))) {
        // A missing key is answered without counting; only a refused one counts against the
        // address.
        case AccessKey::Check::missing:
            res.setHeader("WWW-Authenticate", "Bearer");
            jsonError(res, 401, "missing API key: send \"Authorization: Bearer <key>\"");
            res.closeConnection = true;
            return false;
        case AccessKey::Check::refused:
            refused(req);
            res.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
            jsonError(res, 401, "API key refused");
            res.closeConnection = true;
            return false;
        case AccessKey::Check::accepted:
            break;
    }
    return true;
}

bool KeyGuard::carriesKey(const ServerRequest& req) const {
    return key_.check(req.header("Authorization")) == AccessKey::Check::accepted;
}

bool KeyGuard::matches(std::string_view typed) const {
    return key_.matches(typed);
}

void KeyGuard::refused(const ServerRequest& req) {
    // refused() is true only for the refusal that reaches the limit, so this note is written once
    // per period.
    if (attempts_.refused(req.remoteAddress) && log_)
        log_->note("too many refused keys from " + req.remoteAddress +
                   ": answered 429 for the rest of the period");
}

}  // namespace quorel::archive_server
