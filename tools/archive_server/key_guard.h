#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive_server/access_key.h"
#include "archive_server/key_attempts.h"
#include "archive_server/request_log.h"
#include "archive_server/server_answer.h"
#include "archive_server/server_request.h"

namespace quorel::archive_server {

// The API key as the requests present it, with the limit on refused keys per client address
// (KeyAttempts): the API's Bearer key, a key typed into a page's form and a page token all count
// against it when wrong. Thread-safe.
class KeyGuard {
  public:
    KeyGuard(AccessKey key, unsigned int attempts, std::chrono::seconds period,
             std::shared_ptr<RequestLog> log);

    // An address that has had too many keys refused gets 429 until its period is over, for every
    // request (the right key too, or guessing would go on). True when the request's address is
    // shut out; `res` then holds the answer, which is not logged: the log has one line for the
    // address a period (see refused()).
    bool shutOut(const ServerRequest& req, ServerAnswer& res);
    // The API's Bearer key. True when accepted; else `res` holds the 401 and a wrong key has been
    // counted.
    bool checkApiKey(const ServerRequest& req, ServerAnswer& res);
    // Whether the request carries the right Bearer key; a wrong one is not counted.
    bool carriesKey(const ServerRequest& req) const;
    // Whether `typed` (surrounding white space dropped) is the key.
    bool matches(std::string_view typed) const;
    // Counts a refused key or token from the request's address; the refusal that shuts the address
    // out is noted in the log.
    void refused(const ServerRequest& req);

  private:
    AccessKey key_;
    KeyAttempts attempts_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace quorel::archive_server
