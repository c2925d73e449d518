#pragma once

#include <memory>

#include "archive_server/archive_store.h"
#include "archive_server/fault_injector.h"
#include "archive_server/incoming_body.h"
#include "archive_server/key_guard.h"
#include "archive_server/project_list.h"
#include "archive_server/request_log.h"
#include "archive_server/request_route.h"
#include "archive_server/server_answer.h"
#include "archive_server/server_request.h"

namespace quorel::archive_server {

// The API under /v1: the project list, recording metadata, segment uploads and what is stored.
// Every request is checked first (admitted()); the protocol requests (the project list and every
// PUT) may then get an injected fault instead of their answer. Storage failures are answered
// 507 (full) or 500.
class ApiRoutes {
  public:
    // How a request was dealt with: answered in `res`, to be dropped (an injected drop), or to be
    // put off (an injected slow answer: it is served again when its wait is over).
    enum class Outcome { answered, drop, later };

    ApiRoutes(ArchiveStore& store, const ProjectList& projects, FaultInjector& faults,
              KeyGuard& keys, std::shared_ptr<RequestLog> log);

    // The checks that come before anything else, in this order: the key, a recording id in the
    // path, the endpoint, the method. True when the request passed them; else `res` holds the
    // refusal.
    bool admitted(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res);
    // An API request: its checks, an injected fault if one is due, else the answer. A segment's
    // body is `received` when it went to the store as it arrived, else the request's body.
    // `delayed` is the request's: whether it has already been put off once.
    Outcome serve(const RequestRoute& route, const ServerRequest& req, IncomingBody* received,
                  bool& delayed, ServerAnswer& res);

  private:
    void putMetadata(const std::string& id, const ServerRequest& req, ServerAnswer& res);
    void putSegment(const RequestRoute& route, const ServerRequest& req, IncomingBody* received,
                    ServerAnswer& res);
    void getRecording(const std::string& id, ServerAnswer& res);

    ArchiveStore& store_;
    const ProjectList& projects_;
    FaultInjector& faults_;
    KeyGuard& keys_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace quorel::archive_server
