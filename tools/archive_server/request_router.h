#pragma once

#include <cstdint>
#include <memory>

#include "archive_server/address_connections.h"
#include "archive_server/answer_count.h"
#include "archive_server/api_routes.h"
#include "archive_server/body_receiver.h"
#include "archive_server/exchange.h"
#include "archive_server/key_guard.h"
#include "archive_server/page_routes.h"
#include "archive_server/request_log.h"
#include "archive_server/server_answer.h"

namespace quorel::archive_server {

// Where each request goes, in two steps: what its headers alone decide (a refusal, an answer that
// needs no body, or to read the body), then, once a body is complete, its answer. The API goes to
// ApiRoutes, the web pages under /archive to PageRoutes. No HTTP library here: the caller reads
// the request into the Exchange and sends what is decided.
class RequestRouter {
  public:
    enum class Step {
        answer,    // send `res`
        readBody,  // read the body, then call complete()
        drop,      // close the connection without an answer (an injected drop)
        later,     // put the request off (an injected slow answer), then call complete() again
    };

    struct Parts {
        ApiRoutes& api;
        PageRoutes& pages;
        KeyGuard& keys;
        BodyReceiver& bodies;
        AddressConnections& addressConnections;
        AnswerCount& answers;
    };

    // `maxBodyBytes`: the limit of the API's bodies.
    RequestRouter(Parts parts, std::uint64_t maxBodyBytes, std::shared_ptr<RequestLog> log);

    // From the headers; `pagesOnly` for the listener that serves the web pages alone. The
    // exchange's request has its method, target, headers and address, and `plainHead` is set.
    Step admit(bool pagesOnly, Exchange& exchange, ServerAnswer& res);
    // The body has arrived in full (or a put-off request is back): answer, drop or later.
    Step complete(Exchange& exchange, ServerAnswer& res);

  private:
    Step serve(const RequestRoute& route, Exchange& exchange, ServerAnswer& res);

    Parts parts_;
    const std::uint64_t maxBodyBytes_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace quorel::archive_server
