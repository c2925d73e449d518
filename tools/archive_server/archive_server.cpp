/*
 * Builds the archive server from its store, key guard, body receiver, routes, router and
 * connection callbacks, and serves them through one or two libmicrohttpd daemons on sockets opened
 * beforehand by bind and bindPages. run starts the daemons, then blocks on a condition variable
 * until stop sets the shared flag. finish then stops accepting, releases suspended slow answers,
 * waits up to stopGrace for answers in progress, and stops the daemons. ArchiveServer holds only
 * an Impl and forwards each call to it.
 */
#include "archive_server/archive_server.h"

#include <unistd.h>

#include <microhttpd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "archive_server/address_connections.h"
#include "archive_server/answer_count.h"
#include "archive_server/api_routes.h"
#include "archive_server/archive_store.h"
#include "archive_server/body_receiver.h"
#include "archive_server/header_deadline.h"
#include "archive_server/http_connections.h"
#include "archive_server/key_guard.h"
#include "archive_server/listen_socket.h"
#include "archive_server/open_file_limit.h"
#include "archive_server/page_routes.h"
#include "archive_server/request_router.h"
#include "archive_server/slow_answers.h"
#include "archive_server/tls_credentials.h"

namespace quorel::archive_server {
namespace {

// The threads that run the connections' event loops (each a share of the connections). Requests
// are answered on them, so a few cover storage writes in parallel; a connection that waits for its
// client holds none of them.
constexpr unsigned int workerThreads = 4;

// How long a stop waits for the answers being made to go out.
constexpr std::chrono::seconds stopGrace{10};

}  // namespace

// The server's parts wired together, the listeners and the library's daemons that serve them, and
// the run from start to stop.
class ArchiveServer::Impl {
  public:
    // Members are initialised in declaration order, not the order written here. Later parts are
    // handed earlier ones (store_ to bodies_ and both routes, router_ to connections_), so a new
    // member must be declared after everything it is given. HTTPS is chosen only when both
    // certificate paths are set. With no seed a random one is drawn, and a connection limit of 0
    // is worked out from the current open-file limit.
    Impl(AccessKey key, Settings settings)
        : log_(std::move(settings.log)),
          store_(settings.storage),
          projects_(std::move(settings.projects)),
          faults_(settings.faultRate, settings.faults,
                  settings.seed ? *settings.seed : std::random_device{}()),
          tls_(settings.certFile && settings.certKeyFile),
          credentials_(tls_ ? TlsCredentials::load(*settings.certFile, *settings.certKeyFile)
                            : TlsCredentials{}),
          idleTimeoutSeconds_(settings.idleTimeoutSeconds),
          connectionLimit_(settings.connectionLimit
                               ? settings.connectionLimit
                               : OpenFileLimit::connectionsFor(OpenFileLimit::current())),
          perAddressConnections_(settings.perAddressConnections),
          keys_(std::move(key), settings.keyAttempts, settings.keyAttemptPeriod, log_),
          addressConnections_(settings.perAddressConnections),
          bodies_(store_, settings.memoryBodyLimit, log_),
          slowAnswers_(std::chrono::milliseconds(settings.slowMs), &HttpConnections::resume),
          deadline_(settings.headerTimeout, settings.bodyTimeout),
          apiRoutes_(store_, projects_, faults_, keys_, log_),
          pageRoutes_(store_, keys_, tls_, log_),
          router_({apiRoutes_, pageRoutes_, keys_, bodies_, addressConnections_, answers_},
                  settings.maxBodyBytes, log_),
          connections_({router_, bodies_, answers_, slowAnswers_, deadline_, addressConnections_},
                       log_) {
        // Both listeners point their callbacks at the one HttpConnections, and the pagesOnly flag
        // is what lets it tell the web-page listener apart.
        api_.listening = {&connections_, /*pagesOnly=*/false};
        pages_.listening = {&connections_, /*pagesOnly=*/true};
    }

    // stop wakes any run still waiting, then whatever finish has not already released (a started
    // daemon, or a bound socket that was never served) is closed here.
    ~Impl() {
        stop();
        for (Listener* listener : {&api_, &pages_}) {
            if (listener->daemon) MHD_stop_daemon(listener->daemon);
            if (listener->socket >= 0) ::close(listener->socket);
        }
    }

    int bind(const std::string& host, int port) { return bindListener(api_, host, port); }
    int bindPages(const std::string& host, int port) { return bindListener(pages_, host, port); }

    // The stop flag is checked under runMutex_, so a stop that came before run makes it return
    // without starting anything.
    void run() {
        inRun_ = true;
        std::unique_lock lock(runMutex_);
        if (!stopRequested_) {
            slowAnswers_.start();
            try {
                start(api_);
                if (pages_.socket >= 0) start(pages_);
            } catch (...) {
                // When only the pages daemon failed, the API one is already running, so finish
                // stops it before the error goes on; the lock is dropped first so that stop is not
                // blocked meanwhile.
                lock.unlock();
                finish();
                inRun_ = false;
                throw;
            }
            if (log_) log_->note("listening on " + url());
            if (pages_.daemon && log_) log_->note("web pages on " + pagesUrl());
            // The predicate is checked under the same mutex that stop sets the flag under, so a
            // stop arriving between the check above and this wait is not missed, and spurious
            // wake-ups go back to waiting.
            runWake_.wait(lock, [this] { return stopRequested_.load(); });
            // Unlocked before finish, which can take up to stopGrace, so that stop calls from
            // other threads return at once.
            lock.unlock();
            finish();
            if (log_) log_->note("stopped");
        }
        inRun_ = false;
    }

    void stop() {
        {
            const std::lock_guard guard(runMutex_);
            stopRequested_ = true;
        }
        runWake_.notify_all();
    }

    bool isTls() const { return tls_; }
    std::string url() const { return urlOf(api_); }
    std::string pagesUrl() const { return pages_.port ? urlOf(pages_) : std::string(); }
    std::uint64_t faultSeed() const { return faults_.seed(); }

  private:
    // One listening address and the library's daemon serving it.
    struct Listener {
        HttpConnections::Listening listening;  // the daemon's callbacks' context
        int socket = -1;
        std::string host;
        int port = 0;
        MHD_Daemon* daemon = nullptr;
    };

    std::string urlOf(const Listener& listener) const {
        const std::string& host = listener.host;
        const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return std::string(tls_ ? "https" : "http") + "://" + name + ":" +
               std::to_string(listener.port);
    }

    // The new socket is opened before the old one is closed, so if listenOn throws the listener
    // keeps what it had. The port is read back from the socket, so port 0 reports the one the
    // system picked.
    int bindListener(Listener& listener, const std::string& host, int port) {
        const int fd = listenOn(host, port);
        if (listener.socket >= 0) ::close(listener.socket);
        listener.socket = fd;
        listener.host = host;
        listener.port = boundPort(fd);
        return listener.port;
    }

    // Each daemon polls with epoll on its own pool of workerThreads, and suspend/resume is enabled
    // because slow answers suspend connections. The per-address limit handed to the library is
    // twice perAddressConnections_, the point past which connections are closed as they arrive.
    // The TLS option strings point into credentials_, a const member that outlives the daemon.
    void start(Listener& listener) {
        unsigned int flags =
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
        MHD_OptionItem tlsOptions[] = {
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(credentials_.keyPem.c_str())},
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(credentials_.certificatePem.c_str())},
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(TlsCredentials::priorities)},
            {MHD_OPTION_END, 0, nullptr}};
        MHD_OptionItem noOptions[] = {{MHD_OPTION_END, 0, nullptr}};
        if (tls_) flags |= MHD_USE_TLS;
        void* const context = &listener.listening;
        listener.daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &HttpConnections::onAccess, context,
            MHD_OPTION_LISTEN_SOCKET, listener.socket, MHD_OPTION_THREAD_POOL_SIZE, workerThreads,
            MHD_OPTION_CONNECTION_LIMIT, connectionLimit_, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            2 * perAddressConnections_, MHD_OPTION_CONNECTION_TIMEOUT, idleTimeoutSeconds_,
            MHD_OPTION_NOTIFY_CONNECTION, &HttpConnections::onConnection, context,
            MHD_OPTION_URI_LOG_CALLBACK, &HttpConnections::onRequestLine, context,
            MHD_OPTION_NOTIFY_COMPLETED, &HttpConnections::onCompleted, context, MHD_OPTION_ARRAY,
            tls_ ? tlsOptions : noOptions, MHD_OPTION_END);
        if (!listener.daemon)
            throw std::runtime_error("cannot serve on " + urlOf(listener) + ": " +
                                     std::strerror(errno));
    }

    // Stops accepting, gives the answers being made a moment to go out, then ends every
    // connection.
    void finish() {
        for (Listener* listener : {&api_, &pages_}) {
            if (!listener->daemon) continue;
            // Quiescing stops accepting and hands back the listening socket, which is closed here
            // and forgotten so it is not closed a second time; connections already open go on.
            const MHD_socket fd = MHD_quiesce_daemon(listener->daemon);
            if (fd != MHD_INVALID_SOCKET) {
                ::close(fd);
                listener->socket = -1;
            }
        }
        // Slow answers are given at once; the library can't stop with suspended connections.
        slowAnswers_.resumeAll();
        // Returns once no answer is in progress or stopGrace has passed, whichever comes first;
        // whatever remains is cut off by stopping the daemons below.
        answers_.waitForNone(stopGrace);
        for (Listener* listener : {&api_, &pages_}) {
            if (!listener->daemon) continue;
            MHD_stop_daemon(listener->daemon);
            listener->daemon = nullptr;
            listener->socket = -1;
        }
    }

    std::shared_ptr<RequestLog> log_;
    ArchiveStore store_;
    ProjectList projects_;
    FaultInjector faults_;
    const bool tls_;
    const TlsCredentials credentials_;
    const unsigned int idleTimeoutSeconds_;
    const unsigned int connectionLimit_;
    const unsigned int perAddressConnections_;
    KeyGuard keys_;
    AddressConnections addressConnections_;
    AnswerCount answers_;
    BodyReceiver bodies_;
    SlowAnswers slowAnswers_;
    HeaderDeadline deadline_;
    ApiRoutes apiRoutes_;
    PageRoutes pageRoutes_;
    RequestRouter router_;
    HttpConnections connections_;
    Listener api_;
    Listener pages_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> inRun_{false};
    std::mutex runMutex_;
    std::condition_variable runWake_;
};

ArchiveServer::ArchiveServer(AccessKey key, Settings settings)
    : impl_(std::make_unique<Impl>(std::move(key), std::move(settings))) {}
ArchiveServer::~ArchiveServer() = default;

int ArchiveServer::bind(const std::string& host, int port) {
    return impl_->bind(host, port);
}
int ArchiveServer::bindPages(const std::string& host, int port) {
    return impl_->bindPages(host, port);
}
void ArchiveServer::run() {
    impl_->run();
}
void ArchiveServer::stop() {
    impl_->stop();
}
bool ArchiveServer::isTls() const {
    return impl_->isTls();
}
std::string ArchiveServer::url() const {
    return impl_->url();
}
std::string ArchiveServer::pagesUrl() const {
    return impl_->pagesUrl();
}
std::uint64_t ArchiveServer::faultSeed() const {
    return impl_->faultSeed();
}

}  // namespace quorel::archive_server
