#pragma once

#include <memory>
#include <optional>
#include <string>

#include "archive_server/archive_store.h"
#include "archive_server/key_guard.h"
#include "archive_server/request_log.h"
#include "archive_server/request_route.h"
#include "archive_server/server_answer.h"
#include "archive_server/server_request.h"

namespace quorel::archive_server {

// The web pages under /archive/<id>. They never take the API key from an address; a browser
// shows the key form, whose answer (or a ?token= link) leaves the recording's page token in a
// cookie limited to that recording (see PageAccess). A wrong key or token counts against the
// address's refused keys (KeyGuard). Nothing tells a visitor without access whether a recording
// exists: every well-formed id gets the key form.
class PageRoutes {
  public:
    // `secure`: the server speaks HTTPS, so the cookie is marked Secure.
    PageRoutes(ArchiveStore& store, KeyGuard& keys, bool secure, std::shared_ptr<RequestLog> log);

    // A request under /archive, its body (the key form's) read in full.
    void answer(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res);

  private:
    bool hasPageAccess(const ServerRequest& req, const std::optional<std::string>& token) const;
    void keyForm(const std::string& id, bool refused, ServerAnswer& res) const;
    void grant(const std::string& id, const std::string& token, ServerAnswer& res) const;

    ArchiveStore& store_;
    KeyGuard& keys_;
    bool secure_;
    std::shared_ptr<RequestLog> log_;
};

}  // namespace quorel::archive_server
