#pragma once

#include <string_view>
#include <thread>

#include "archive_server/access_key.h"
#include "archive_server/archive_server.h"

namespace quorel::testing {

// An archive server running on a thread of this process, on a free loopback port, until the end
// of the scope.
class ServerThread {
  public:
    using ArchiveServer = archive_server::ArchiveServer;

    // `bindPages`: also start the separate listener for the web pages.
    ServerThread(std::string_view key, ArchiveServer::Settings settings, bool bindPages = false)
        : server_(archive_server::AccessKey::fromText(key), std::move(settings)) {
        server_.bind("127.0.0.1", 0);
        if (bindPages) server_.bindPages("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~ServerThread() {
        server_.stop();
        thread_.join();
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    std::string url() const { return server_.url(); }
    std::string pagesUrl() const { return server_.pagesUrl(); }
    ArchiveServer& server() { return server_; }

  private:
    ArchiveServer server_;
    std::thread thread_;
};

}  // namespace quorel::testing
