#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_server/access_key.h"
#include "archive_server/fault_injector.h"
#include "archive_server/project_list.h"
#include "archive_server/request_log.h"

namespace quorel::archive_server {

// The archive server: HTTP or HTTPS on one address, answering
//
//   PUT /v1/archive/recordings/<id>                                   metadata (JSON)
//   PUT /v1/archive/recordings/<id>/tracks/<kind>/segments/<sequence> one audio segment
//   GET /v1/projects                                                  the project list
//   GET /v1/archive/recordings[/<id>]                                 what is stored, for tests
//   GET /archive/<id>                                                 a recording's web page
//   GET /archive/<id>/<kind>/<sequence>.m4a                           its audio, for the page
//
// Every API request must carry the API key ("Authorization: Bearer <key>"); without it the
// answer is 401 and nothing else is looked at. The web pages take the key through a form or a
// per-recording token instead (see PageAccess), and can also be served on a listener of their own.
// Errors are JSON objects with a string "error". Injected faults (if configured) hit only the
// protocol requests above, never the inspection GETs, and are decided before anything is stored.
//
// Connections are served by libmicrohttpd's event loop on a few threads; a connection waiting for
// its client holds no thread. Whatever the headers decide (the key, the path, the method, a
// declared body over the limit) is answered before any body byte is read, and a refusal of the
// key closes the connection. A request's headers must arrive within `headerTimeout`, a body sent
// without a key within `bodyTimeout` after them, and a connection with nothing happening ends after
// `idleTimeoutSeconds`. One client address holds at most `perAddressConnections` at once, and
// may have `keyAttempts` keys refused (API key or key form) before it is shut out for a while.
class ArchiveServer {
  public:
    struct Settings {
        std::filesystem::path storage;
        std::optional<std::filesystem::path> certFile;  // both set: HTTPS
        std::optional<std::filesystem::path> certKeyFile;
        ProjectList projects;
        std::uint64_t maxBodyBytes = 64ull << 20;
        double faultRate = 0.0;
        std::vector<FaultInjector::Kind> faults = FaultInjector::allKinds();
        std::uint64_t slowMs = 2000;
        std::optional<std::uint64_t> seed;  // none: a random seed (see faultSeed())
        std::shared_ptr<RequestLog> log;    // may be empty
        std::chrono::milliseconds headerTimeout{10000};
        // A body that needs no key (the key form's) must arrive within this after its headers.
        std::chrono::milliseconds bodyTimeout{10000};
        unsigned int idleTimeoutSeconds = 15;
        // 0: as many as the open-file limit leaves room for, two descriptors each (the socket and
        // the file an incoming segment goes to).
        unsigned int connectionLimit = 0;
        // All request bodies held in memory at once (those of metadata and the key form; segments
        // go to files). A request whose declared body would pass it is answered 503 from its
        // headers; a chunked one that grows past it is cut.
        std::uint64_t memoryBodyLimit = 96ull << 20;
        // Connections open at once from one client address; more are answered 429 (with
        // Retry-After) from their headers, and past twice as many closed as they arrive.
        // 0: no such limit (behind a proxy, where every connection comes from the proxy).
        unsigned int perAddressConnections = 64;
        // Refused keys allowed from one client address in `keyAttemptPeriod`; past them the
        // address gets 429 (with Retry-After) for the rest of the period, whatever it sends.
        unsigned int keyAttempts = 10;
        std::chrono::seconds keyAttemptPeriod{60};
    };

    // Opens the store and loads the certificate. Throws std::runtime_error (or StorageError).
    ArchiveServer(AccessKey key, Settings settings);
    ~ArchiveServer();
    ArchiveServer(const ArchiveServer&) = delete;
    ArchiveServer& operator=(const ArchiveServer&) = delete;

    // Binds the listening socket; port 0 picks a free port. Returns the port bound, throws
    // std::runtime_error when the address can't be used.
    int bind(const std::string& host, int port);
    // Optionally also serves the web pages alone on a second address (a web port, as a web
    // front end beside an API server would have). Call before run(); same return and errors.
    int bindPages(const std::string& host, int port);
    // Serves until stop(); answers being made are finished (for up to 10 s) before it returns.
    // Throws std::runtime_error when the HTTP library can't start.
    void run();
    // Ends run(), from any thread, also before run() has started. Idempotent.
    void stop();

    bool isTls() const;
    // "http://HOST:PORT" or "https://HOST:PORT" once bound.
    std::string url() const;
    // The same for the web pages' own listener; empty without one.
    std::string pagesUrl() const;
    std::uint64_t faultSeed() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::archive_server
