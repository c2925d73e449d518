#include "archive_server/archive_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive_server/address_connections.h"
#include "archive_server/archive_store.h"
#include "archive_server/body_framing.h"
#include "archive_server/byte_range.h"
#include "archive_server/content_digest.h"
#include "archive_server/header_deadline.h"
#include "archive_server/incoming_body.h"
#include "archive_server/key_attempts.h"
#include "archive_server/open_file_limit.h"
#include "archive_server/page_access.h"
#include "archive_server/plain_head.h"
#include "archive_server/recording_page.h"
#include "archive_server/request_route.h"
#include "archive_server/server_answer.h"
#include "archive_server/server_request.h"
#include "archive_server/storage_error.h"
#include "archive_server/track_kind.h"

namespace quorel::archive_server {
namespace {

using nlohmann::json;

// Marks a response whose answer was decided by fault injection; sent to the client too, which
// lets tests tell an injected 500 from a real one.
constexpr const char* faultHeader = "X-Quorel-Fault";

// TLS 1.2 only with forward-secret AEAD suites (ECDHE key exchange with AES-GCM or
// ChaCha20-Poly1305) and never a SHA-1 signature, and TLS 1.3, whose suites all are.
constexpr const char* tlsPriorities =
    "NONE:+VERS-TLS1.3:+VERS-TLS1.2:+ECDHE-RSA:+ECDHE-ECDSA:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AEAD:+SIGN-ALL:-SIGN-RSA-SHA1:-SIGN-ECDSA-SHA1:-SIGN-DSA-SHA1:"
    "+GROUP-ALL:+COMP-NULL:+CTYPE-X509";

// The threads that run the connections' event loops (each a share of the connections). Requests
// are answered on them, so a few cover storage writes in parallel; a connection that waits for its
// client holds none of them.
constexpr unsigned int workerThreads = 4;

// The key form's body holds one field ("key=") with a key of at most 4096 characters, each
// percent-encoded in at most three.
constexpr std::uint64_t pageFormLimit = 4 + 3 * 4096;

// How long a stop waits for the answers being made to go out.
constexpr std::chrono::seconds stopGrace{10};

void reply(ServerAnswer& res, int status, const json& body) {
    res.status = status;
    // A text that echoes the request (a method with a byte that is not UTF-8) gets U+FFFD for
    // that byte rather than an exception.
    res.setContent(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(ServerAnswer& res, int status, const std::string& message) {
    reply(res, status, json{{"error", message}});
}

json segmentJson(const ArchiveStore::Segment& segment) {
    return {{"sequence", segment.sequence},
            {"byteSize", segment.byteSize},
            {"sha256", segment.sha256},
            {"startFrame", segment.startFrame},
            {"frames", segment.frames}};
}

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The web pages' answers. Each page gets a fresh nonce, which its Content-Security-Policy names
// as the only script and style allowed to run.
void sendHtml(ServerAnswer& res, int status, const std::string& nonce, std::string html) {
    res.status = status;
    res.setHeader("Content-Security-Policy", RecordingPage::contentSecurityPolicy(nonce));
    res.setHeader("Referrer-Policy", "no-referrer");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Cache-Control", "no-store");
    res.setContent(std::move(html), "text/html; charset=utf-8");
}

std::string pageNonce() {
    return PageAccess::newToken().substr(0, 32);
}

void page(ServerAnswer& res, int status, std::string_view heading, std::string_view text) {
    const std::string nonce = pageNonce();
    sendHtml(res, status, nonce, RecordingPage::message(heading, text, nonce));
}

std::string readWhole(const std::filesystem::path& file, const char* what) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read the ") + what + " " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string numericHost(const sockaddr* address) {
    if (!address) return {};
    const socklen_t length =
        address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST];
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

// A listening TCP socket on host:port (port 0: a free one), non-blocking, for the HTTP library to
// accept on. Throws std::runtime_error naming the address and the reason.
int listenOn(const std::string& host, int port) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failure =
            ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(failure));
    }
    int code = 0;
    int fd = -1;
    for (const addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      address->ai_protocol);
        if (fd < 0) {
            code = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            code = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(code));
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
    static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
        name ? name : "", value ? value : "");
    return MHD_YES;
}

MHD_Result refuseEverything(void*, MHD_Connection*, const char*, const char*, const char*,
                            const char*, size_t*, void**) {
    return MHD_NO;
}

}  // namespace

class ArchiveServer::Impl {
  public:
    Impl(AccessKey key, Settings settings)
        : key_(std::move(key)),
          store_(settings.storage),
          projects_(std::move(settings.projects)),
          faults_(settings.faultRate, settings.faults,
                  settings.seed ? *settings.seed : std::random_device{}()),
          slow_(std::chrono::milliseconds(settings.slowMs)),
          log_(std::move(settings.log)),
          certFile_(settings.certFile),
          certKeyFile_(settings.certKeyFile),
          maxBodyBytes_(settings.maxBodyBytes),
          idleTimeoutSeconds_(settings.idleTimeoutSeconds),
          connectionLimit_(settings.connectionLimit),
          perAddressConnections_(settings.perAddressConnections),
          addressConnections_(settings.perAddressConnections),
          memoryBodyLimit_(settings.memoryBodyLimit),
          keyAttempts_(settings.keyAttempts, settings.keyAttemptPeriod),
          deadline_(
              std::make_unique<HeaderDeadline>(settings.headerTimeout, settings.bodyTimeout)) {
        tls_ = certFile_ && certKeyFile_;
        if (tls_) loadCertificate();
        if (connectionLimit_ == 0) {
            // Each connection may hold two descriptors: its socket and, while a segment arrives,
            // the file it goes to. 128 more stay for the listeners, the log and the store's reads.
            const std::uint64_t files = OpenFileLimit::current();
            connectionLimit_ =
                files > 256
                    ? static_cast<unsigned>(std::min<std::uint64_t>((files - 128) / 2, 1u << 20))
                    : 64;
        }
        api_.owner = this;
        pages_.owner = this;
        pages_.pagesOnly = true;
    }

    ~Impl() {
        stop();
        for (Listener* listener : {&api_, &pages_}) {
            if (listener->daemon) MHD_stop_daemon(listener->daemon);
            if (listener->socket >= 0) ::close(listener->socket);
        }
    }

    int bind(const std::string& host, int port) { return bindListener(api_, host, port); }
    int bindPages(const std::string& host, int port) { return bindListener(pages_, host, port); }

    void run() {
        inRun_ = true;
        std::unique_lock lock(runMutex_);
        if (!stopRequested_) {
            resumer_ = std::thread([this] { resumeWhenDue(); });
            try {
                start(api_);
                if (pages_.socket >= 0) start(pages_);
            } catch (...) {
                lock.unlock();
                finish();
                inRun_ = false;
                throw;
            }
            if (log_) log_->note("listening on " + url());
            if (pages_.daemon && log_) log_->note("web pages on " + pagesUrl());
            runWake_.wait(lock, [this] { return stopRequested_.load(); });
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
        Impl* owner = nullptr;
        bool pagesOnly = false;  // the listener of --web-port: the web pages and nothing else
        int socket = -1;
        std::string host;
        int port = 0;
        MHD_Daemon* daemon = nullptr;
    };

    // The request being received or answered on one connection (one per connection, reused by
    // each request on it).
    struct Exchange {
        // The connection's: kept from one request to the next.
        std::string address;     // the client's, numeric
        bool overLimit = false;  // past the limit of connections from its address: answered 429
        ServerRequest request;
        bool started = false;    // the headers have been looked at
        bool answering = false;  // counted in answering_ until the library is done with it
        std::uint64_t limit = 0;
        std::uint64_t received = 0;
        // A segment's body goes to a file in the store as it arrives rather than into memory.
        bool toStore = false;
        bool keyless = false;          // a body anyone may send: under the body deadline
        std::uint64_t memoryHeld = 0;  // this body's share of memoryHeld_
        std::unique_ptr<IncomingBody> incoming;
        int storageFailure = 0;  // 500 or 507 once writing the incoming body failed
        bool plainHead = false;  // the head arrived in the plain form (see PlainHead)
        bool delayed = false;    // an injected slow answer has been waited for
    };

    enum class Step { answer, readBody, drop, later };
    // How serve() dealt with a request: answered, dropped (an injected drop), or put off (an
    // injected slow answer: the connection is suspended and served again when it is resumed).
    enum class Served { answered, drop, later };

    std::string urlOf(const Listener& listener) const {
        const std::string& host = listener.host;
        const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return std::string(tls_ ? "https" : "http") + "://" + name + ":" +
               std::to_string(listener.port);
    }

    // Reads the certificate and its key and has the TLS library check them (that the key is the
    // certificate's too), so that a server that can't serve HTTPS never starts.
    void loadCertificate() {
        certificatePem_ = readWhole(*certFile_, "certificate");
        keyPem_ = readWhole(*certKeyFile_, "certificate key");
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
            throw std::runtime_error("this libmicrohttpd has no TLS support");
        MHD_Daemon* probe = MHD_start_daemon(
            MHD_USE_TLS | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &refuseEverything, nullptr,
            MHD_OPTION_HTTPS_MEM_KEY, keyPem_.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
            certificatePem_.c_str(), MHD_OPTION_HTTPS_PRIORITIES, tlsPriorities, MHD_OPTION_END);
        if (!probe) {
            throw std::runtime_error("cannot use the certificate " + certFile_->string() +
                                     " with the key " + certKeyFile_->string());
        }
        MHD_stop_daemon(probe);
    }

    int bindListener(Listener& listener, const std::string& host, int port) {
        const int fd = listenOn(host, port);
        if (listener.socket >= 0) ::close(listener.socket);
        listener.socket = fd;
        listener.host = host;
        listener.port = boundPort(fd);
        return listener.port;
    }

    void start(Listener& listener) {
        unsigned int flags =
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
        MHD_OptionItem tlsOptions[] = {
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(keyPem_.c_str())},
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certificatePem_.c_str())},
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tlsPriorities)},
            {MHD_OPTION_END, 0, nullptr}};
        MHD_OptionItem noOptions[] = {{MHD_OPTION_END, 0, nullptr}};
        if (tls_) flags |= MHD_USE_TLS;
        listener.daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &onAccess, &listener, MHD_OPTION_LISTEN_SOCKET,
            listener.socket, MHD_OPTION_THREAD_POOL_SIZE, workerThreads,
            MHD_OPTION_CONNECTION_LIMIT, connectionLimit_, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            2 * perAddressConnections_, MHD_OPTION_CONNECTION_TIMEOUT, idleTimeoutSeconds_,
            MHD_OPTION_NOTIFY_CONNECTION, &onConnection, &listener, MHD_OPTION_URI_LOG_CALLBACK,
            &onRequestLine, &listener, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, &listener,
            MHD_OPTION_ARRAY, tls_ ? tlsOptions : noOptions, MHD_OPTION_END);
        if (!listener.daemon)
            throw std::runtime_error("cannot serve on " + urlOf(listener) + ": " +
                                     std::strerror(errno));
    }

    // Stops accepting, gives the answers being made a moment to go out, then ends every
    // connection.
    void finish() {
        for (Listener* listener : {&api_, &pages_}) {
            if (!listener->daemon) continue;
            const MHD_socket fd = MHD_quiesce_daemon(listener->daemon);
            if (fd != MHD_INVALID_SOCKET) {
                ::close(fd);
                listener->socket = -1;
            }
        }
        // Slow answers are given at once; the library can't stop with suspended connections.
        if (resumer_.joinable()) {
            {
                const std::lock_guard guard(delayMutex_);
                resumeAll_ = true;
            }
            delayWake_.notify_all();
            resumer_.join();
        }
        {
            std::unique_lock lock(answeringMutex_);
            answeringDone_.wait_for(lock, stopGrace, [this] { return answering_ == 0; });
        }
        for (Listener* listener : {&api_, &pages_}) {
            if (!listener->daemon) continue;
            MHD_stop_daemon(listener->daemon);
            listener->daemon = nullptr;
            listener->socket = -1;
        }
    }

    void beginAnswer(Exchange& exchange) {
        if (exchange.answering) return;
        exchange.answering = true;
        const std::lock_guard guard(answeringMutex_);
        ++answering_;
    }

    void endAnswer(Exchange& exchange) {
        if (!exchange.answering) return;
        exchange.answering = false;
        {
            const std::lock_guard guard(answeringMutex_);
            --answering_;
        }
        answeringDone_.notify_all();
    }

    // The library's callbacks. Each connection's Exchange lives from its start to its end; the
    // request line (the first thing the library reports of a request) resets it.
    static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        Impl& self = *static_cast<Listener*>(cls)->owner;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* exchange = new Exchange;
            *socketContext = exchange;
            const auto* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            self.deadline_->connectionStarted(connection, info ? info->connect_fd : -1);
            if (const auto* client =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                exchange->address = numericHost(client->client_addr);
            }
            exchange->overLimit = !self.addressConnections_.opened(exchange->address);
            return;
        }
        self.deadline_->connectionClosed(connection);
        auto* exchange = static_cast<Exchange*>(*socketContext);
        if (exchange) {
            self.endAnswer(*exchange);
            self.releaseMemory(*exchange);
            self.addressConnections_.closed(exchange->address);
        }
        delete exchange;
        *socketContext = nullptr;
    }

    static void* onRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
        Impl& self = *static_cast<Listener*>(cls)->owner;
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* exchange = info ? static_cast<Exchange*>(info->socket_context) : nullptr;
        if (!exchange) return nullptr;
        self.endAnswer(*exchange);
        self.releaseMemory(*exchange);
        Exchange next;
        next.address = std::move(exchange->address);
        next.overLimit = exchange->overLimit;
        *exchange = std::move(next);
        exchange->request.target = uri ? uri : "";
        return exchange;
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode) {
        Impl& self = *static_cast<Listener*>(cls)->owner;
        if (auto* exchange = static_cast<Exchange*>(*context)) {
            self.endAnswer(*exchange);
            exchange->request.body = std::string();
            self.releaseMemory(*exchange);
            exchange->incoming.reset();
        }
        self.deadline_->requestFinished(connection);
    }

    static MHD_Result onAccess(void* cls, MHD_Connection* connection, const char*,
                               const char* method, const char* version, const char* data,
                               size_t* size, void** context) {
        Listener& listener = *static_cast<Listener*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange) return MHD_NO;
        Impl& self = *listener.owner;
        try {
            return self.access(listener, *exchange, connection, method, version, data, size);
        } catch (const std::exception& error) {
            if (self.log_) self.log_->note("internal error: " + std::string(error.what()));
        } catch (...) {
            if (self.log_) self.log_->note("internal error: unknown exception");
        }
        ServerAnswer answer;
        refuse(answer, 500, "internal error");
        answer.closeConnection = true;
        return self.send(connection, *exchange, answer);
    }

    // One call of the library for a request: first with the headers alone, then for each part of
    // the body, then once more when the request is complete. An answer decided from the headers
    // is sent before any body byte is read (the library then closes the connection if a body
    // follows).
    MHD_Result access(const Listener& listener, Exchange& exchange, MHD_Connection* connection,
                      const char* method, const char* version, const char* data, size_t* size) {
        ServerRequest& req = exchange.request;
        if (!exchange.started) {
            exchange.started = true;
            deadline_->headersArrived(connection);
            req.method = method ? method : "";
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &req.headers);
            req.remoteAddress = exchange.address;
            const auto* head =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
            exchange.plainHead =
                head && PlainHead::matches(req.method, req.target, version ? version : "",
                                           req.headers, head->header_size);
            ServerAnswer answer;
            switch (admit(listener, exchange, answer)) {
                case Step::answer:
                    return send(connection, exchange, answer);
                case Step::readBody:
                    if (exchange.keyless) deadline_->awaitBody(connection);
                    return MHD_YES;
                case Step::drop:
                    return drop(exchange);
                case Step::later:
                    return putOff(connection);
            }
        }
        if (*size != 0) {
            if (*size > exchange.limit - exchange.received) {
                // Only a chunked body gets here (a declared length is checked first). The library
                // can only answer once a body is complete, so rather than read on to the end the
                // connection is ended at once.
                if (log_)
                    log_->request({req.remoteAddress, req.method, req.target, "413",
                                   exchange.received, 0, ""});
                req.body = std::string();
                exchange.incoming.reset();  // the partial file goes with it
                return MHD_NO;
            }
            if (!receive(exchange, std::string_view(data, *size))) {
                // A chunked body the memory allowance can't take: as past the limit above.
                if (log_)
                    log_->request({req.remoteAddress, req.method, req.target, "503",
                                   exchange.received, 0, ""});
                req.body = std::string();
                releaseMemory(exchange);
                return MHD_NO;
            }
            exchange.received += *size;
            *size = 0;
            return MHD_YES;
        }
        if (exchange.keyless) deadline_->headersArrived(connection);  // the body is complete
        beginAnswer(exchange);
        ServerAnswer answer;
        const RequestRoute route = RequestRoute::parse(req.target);
        if (route.web) {
            handlePage(route, req, answer);
        } else if (exchange.storageFailure) {
            refuse(answer, exchange.storageFailure,
                   exchange.storageFailure == 507 ? "storage full" : "storage failure");
        } else {
            switch (serve(route, exchange, answer)) {
                case Served::answered:
                    break;
                case Served::drop:
                    return drop(exchange);
                case Served::later:
                    return putOff(connection);
            }
        }
        exchange.incoming.reset();
        return send(connection, exchange, answer);
    }

    // What the headers alone decide: a refusal, an answer that needs no body, or to read the body.
    Step admit(const Listener& listener, Exchange& exchange, ServerAnswer& res) {
        const ServerRequest& req = exchange.request;
        if (!exchange.plainHead) {
            refuse(res, 400,
                   "each header line must be \"Name: value\" with one space after the colon, "
                   "on one line ended by CR LF");
            res.closeConnection = true;
            return Step::answer;
        }
        if (exchange.overLimit) {
            res.setHeader("Retry-After", "10");
            refuse(res, 429, "too many connections from this address; try again later");
            res.closeConnection = true;
            res.logged = false;
            if (log_ && addressConnections_.worthNoting(req.remoteAddress))
                log_->note("too many connections from " + req.remoteAddress + ": answered 429");
            return Step::answer;
        }
        const BodyFraming framing = BodyFraming::of(req.headers);
        if (!framing.usable()) {
            refuse(res, 400, framing.problem);
            res.closeConnection = true;
            return Step::answer;
        }
        const RequestRoute route = RequestRoute::parse(req.target);
        if (shutOut(req, res)) return Step::answer;
        if (route.web) {
            if (req.method == "POST" && route.endpoint == RequestRoute::Endpoint::page &&
                route.recordingId && ArchiveStore::isValidRecordingId(*route.recordingId)) {
                exchange.keyless = true;
                // A body anyone may send is taken only with a Content-Length: chunk lines are
                // read leniently by the HTTP library (a bare LF ends one), and a proxy in front
                // might read them otherwise.
                if (framing.kind == BodyFraming::Kind::chunked) {
                    page(res, 411, "Length required",
                         "The form must be sent with a Content-Length.");
                    res.closeConnection = true;
                    return Step::answer;
                }
                return expectBody(exchange, framing, pageFormLimit, res);
            }
            beginAnswer(exchange);
            handlePage(route, req, res);
            return Step::answer;
        }
        if (listener.pagesOnly) {
            page(res, 404, "Not found", "There is no page at this address.");
            return Step::answer;
        }
        if (!admitted(route, req, res)) return Step::answer;
        if (req.method == "PUT") {
            exchange.toStore = route.endpoint == RequestRoute::Endpoint::segment;
            return expectBody(exchange, framing, maxBodyBytes_, res);
        }
        beginAnswer(exchange);
        switch (serve(route, exchange, res)) {
            case Served::answered:
                return Step::answer;
            case Served::drop:
                return Step::drop;
            case Served::later:
                return Step::later;
        }
        return Step::answer;
    }

    Step expectBody(Exchange& exchange, const BodyFraming& framing, std::uint64_t limit,
                    ServerAnswer& res) {
        exchange.limit = limit;
        if (framing.kind == BodyFraming::Kind::length && framing.length > limit) {
            refuse(res, 413, "request body too large");
            res.closeConnection = true;
            return Step::answer;
        }
        if (framing.kind == BodyFraming::Kind::length && !exchange.toStore) {
            if (!holdInMemory(exchange, framing.length)) {
                res.setHeader("Retry-After", "5");
                refuse(res, 503, "too many request bodies being received; try again later");
                res.closeConnection = true;
                return Step::answer;
            }
            exchange.request.body.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(framing.length, 1u << 20)));
        }
        return Step::readBody;
    }

    // Bodies read into memory (all but segments) share one allowance, so that many half-sent
    // bodies can't take the server's memory. A declared length is promised in full from the
    // headers; a chunked body as it grows. False when the allowance can't take `bytes` more.
    bool holdInMemory(Exchange& exchange, std::uint64_t bytes) {
        const std::lock_guard guard(memoryMutex_);
        if (bytes > memoryBodyLimit_ - memoryHeld_) return false;
        memoryHeld_ += bytes;
        exchange.memoryHeld += bytes;
        return true;
    }

    void releaseMemory(Exchange& exchange) {
        if (exchange.memoryHeld == 0) return;
        const std::lock_guard guard(memoryMutex_);
        memoryHeld_ -= exchange.memoryHeld;
        exchange.memoryHeld = 0;
    }

    // A part of the body: into the store's incoming file for a segment, else into memory. A
    // storage failure is answered once the body is complete; the rest is read and dropped. False
    // when the memory allowance for bodies can't take the part.
    bool receive(Exchange& exchange, std::string_view bytes) {
        if (!exchange.toStore) {
            const std::uint64_t more = exchange.request.body.size() + bytes.size();
            if (more > exchange.memoryHeld && !holdInMemory(exchange, more - exchange.memoryHeld))
                return false;
            exchange.request.body.append(bytes);
            return true;
        }
        if (exchange.storageFailure) return true;
        try {
            if (!exchange.incoming) exchange.incoming = store_.receiveBody();
            exchange.incoming->append(bytes);
        } catch (const StorageError& error) {
            if (log_) log_->note("storage failure: " + std::string(error.what()));
            exchange.storageFailure = error.isFull() ? 507 : 500;
            exchange.incoming.reset();
        }
        return true;
    }

    MHD_Result send(MHD_Connection* connection, Exchange& exchange, ServerAnswer& answer) {
        beginAnswer(exchange);
        const ServerRequest& req = exchange.request;
        const std::uint64_t bodySize =
            answer.file.empty() ? answer.body.size() : answer.file.length();
        MHD_Response* response = nullptr;
        if (answer.file.empty()) {
            response = MHD_create_response_from_buffer(
                answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        } else {
            // The library reads the part as it sends it, and closes the descriptor when done.
            const std::uint64_t length = answer.file.length();
            const std::uint64_t offset = answer.file.offset();
            const int fd = answer.file.release();
            response = MHD_create_response_from_fd_at_offset64(length, fd, offset);
            if (!response) ::close(fd);
        }
        if (!response) return MHD_NO;
        if (!answer.contentType.empty())
            MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
        for (const auto& [name, value] : answer.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        if (answer.closeConnection) MHD_add_response_header(response, "Connection", "close");
        // Logged just before the answer is queued, so that the log's order is the order in which
        // clients saw their answers.
        if (log_ && answer.logged) {
            log_->request({req.remoteAddress, req.method, req.target, std::to_string(answer.status),
                           exchange.received, bodySize, answer.header(faultHeader)});
        }
        const MHD_Result queued =
            MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // Suspends the connection for an injected slow answer; the resumer hands it back to the
    // library when the delay is over (or at a stop), and the request is served again then. No
    // thread waits meanwhile.
    MHD_Result putOff(MHD_Connection* connection) {
        MHD_suspend_connection(connection);
        {
            const std::lock_guard guard(delayMutex_);
            delayed_.emplace(std::chrono::steady_clock::now() + slow_, connection);
        }
        delayWake_.notify_all();
        return MHD_YES;
    }

    // Resumes each suspended connection when its delay is over; at a stop, every one at once.
    void resumeWhenDue() {
        std::unique_lock lock(delayMutex_);
        while (true) {
            const auto now = std::chrono::steady_clock::now();
            while (!delayed_.empty() && (resumeAll_ || delayed_.begin()->first <= now)) {
                MHD_resume_connection(delayed_.begin()->second);
                delayed_.erase(delayed_.begin());
            }
            if (resumeAll_) return;
            if (delayed_.empty())
                delayWake_.wait(lock);
            else
                delayWake_.wait_until(lock, delayed_.begin()->first);
        }
    }

    // An injected drop: the connection is closed without an answer.
    MHD_Result drop(const Exchange& exchange) {
        const ServerRequest& req = exchange.request;
        if (log_)
            log_->request(
                {req.remoteAddress, req.method, req.target, "drop", exchange.received, 0, "drop"});
        return MHD_NO;
    }

    // An address that has had too many keys refused gets 429 until its period is over, for every
    // request (the right key too, or guessing would go on). Each answer is not logged: the log
    // has one line for the address a period (see keyRefused).
    bool shutOut(const ServerRequest& req, ServerAnswer& res) {
        const auto wait = keyAttempts_.shutOut(req.remoteAddress);
        if (wait.count() == 0) return false;
        res.setHeader("Retry-After", std::to_string(wait.count()));
        refuse(res, 429, "too many refused keys from this address; try again later");
        res.closeConnection = true;
        res.logged = false;
        return true;
    }

    void keyRefused(const ServerRequest& req) {
        if (keyAttempts_.refused(req.remoteAddress) && log_)
            log_->note("too many refused keys from " + req.remoteAddress +
                       ": answered 429 for the rest of the period");
    }

    // The API's checks that come before anything else, in this order: the key, a recording id in
    // the path, the endpoint, the method. Returns whether the request passed them.
    bool admitted(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res) {
        switch (key_.check(req.header("Authorization"))) {
            case AccessKey::Check::missing:
                res.setHeader("WWW-Authenticate", "Bearer");
                refuse(res, 401, "missing API key: send \"Authorization: Bearer <key>\"");
                res.closeConnection = true;
                return false;
            case AccessKey::Check::refused:
                keyRefused(req);
                res.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                refuse(res, 401, "API key refused");
                res.closeConnection = true;
                return false;
            case AccessKey::Check::accepted:
                break;
        }
        if (route.recordingId && !ArchiveStore::isValidRecordingId(*route.recordingId)) {
            refuse(res, 400, "a recording id is 1 to 64 characters of 0-9, a-f and '-'");
            return false;
        }
        if (route.endpoint == RequestRoute::Endpoint::unknown) {
            refuse(res, 404, "no such endpoint");
            return false;
        }
        if (!route.allows(req.method)) {
            res.setHeader("Allow", join(route.methods()));
            refuse(res, 405, req.method + " is not allowed here");
            return false;
        }
        return true;
    }

    // An admitted API request: an injected fault if one is due, else the answer.
    Served serve(const RequestRoute& route, Exchange& exchange, ServerAnswer& res) {
        const ServerRequest& req = exchange.request;
        IncomingBody* const body = exchange.incoming.get();
        if (!admitted(route, req, res)) return Served::answered;
        const bool protocolRequest =
            route.endpoint == RequestRoute::Endpoint::projects || req.method == "PUT";
        if (protocolRequest) {
            switch (injectFault(exchange, res)) {
                case FaultOutcome::none:
                    break;
                case FaultOutcome::answered:
                    return Served::answered;
                case FaultOutcome::drop:
                    return Served::drop;
                case FaultOutcome::later:
                    return Served::later;
            }
        }

        try {
            switch (route.endpoint) {
                case RequestRoute::Endpoint::projects:
                    res.status = 200;
                    res.setContent(projects_.body(), "application/json");
                    return Served::answered;
                case RequestRoute::Endpoint::recordings:
                    reply(res, 200, json{{"recordings", store_.recordingIds()}});
                    return Served::answered;
                case RequestRoute::Endpoint::recording:
                    if (req.method == "PUT")
                        putMetadata(*route.recordingId, req, res);
                    else
                        getRecording(*route.recordingId, res);
                    return Served::answered;
                case RequestRoute::Endpoint::segment:
                    putSegment(route, req, body, res);
                    return Served::answered;
                case RequestRoute::Endpoint::page:
                case RequestRoute::Endpoint::pageAudio:  // answered by handlePage
                case RequestRoute::Endpoint::unknown:
                    break;
            }
            refuse(res, 404, "no such endpoint");
        } catch (const StorageError& error) {
            if (log_) log_->note("storage failure: " + std::string(error.what()));
            refuse(res, error.isFull() ? 507 : 500,
                   error.isFull() ? "storage full" : "storage failure");
        }
        return Served::answered;
    }

    // The web pages under /archive/<id>. They never take the API key from an address; a browser
    // shows the key form, whose answer (or a ?token= link) leaves the recording's page token in a
    // cookie limited to that recording (see PageAccess). Nothing tells a visitor without access
    // whether a recording exists: every well-formed id gets the key form.
    void handlePage(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res) {
        if (route.endpoint == RequestRoute::Endpoint::unknown || !route.recordingId ||
            !ArchiveStore::isValidRecordingId(*route.recordingId)) {
            return page(res, 404, "Not found", "There is no page at this address.");
        }
        if (!route.allows(req.method)) {
            res.setHeader("Allow", join(route.methods()));
            return page(res, 405, "Not allowed", req.method + " is not allowed here.");
        }
        const std::string& id = *route.recordingId;
        const bool isPage = route.endpoint == RequestRoute::Endpoint::page;

        try {
            if (isPage && req.method == "POST") {
                const auto key = PageAccess::formField(req.body, "key");
                if (!key || !key_.matches(*key)) {
                    keyRefused(req);
                    return keyForm(id, /*refused=*/true, res);
                }
                const auto token = store_.issuePageToken(id);
                if (!token)
                    return page(res, 404, "Not found", "There is no recording with this id.");
                return grant(id, *token, res);
            }
            const auto token = store_.pageToken(id);
            if (isPage && req.queryParameter("token")) {
                if (!token || !PageAccess::sameToken(*req.queryParameter("token"), *token)) {
                    keyRefused(req);
                    return keyForm(id, /*refused=*/true, res);
                }
                return grant(id, *token, res);
            }
            if (!hasPageAccess(req, token)) {
                if (isPage) return keyForm(id, /*refused=*/false, res);
                return page(res, 401, "Not allowed", "Open the recording's page first.");
            }
            if (!isPage) return pageAudio(route, req, res);
            const auto recording = store_.recording(id);
            if (!recording)
                return page(res, 404, "Not found", "There is no recording with this id.");
            const std::string nonce = pageNonce();
            sendHtml(res, 200, nonce, RecordingPage::player(*recording, nonce));
        } catch (const StorageError& error) {
            if (log_) log_->note("storage failure: " + std::string(error.what()));
            page(res, error.isFull() ? 507 : 500, "Storage failure",
                 "The recording could not be read.");
        }
    }

    // The API key as a header (for tools), or a cookie holding the recording's page token.
    bool hasPageAccess(const ServerRequest& req, const std::optional<std::string>& token) const {
        if (key_.check(req.header("Authorization")) == AccessKey::Check::accepted) return true;
        if (!token) return false;
        for (const std::string& cookies : req.headerValues("Cookie")) {
            for (const std::string& presented : PageAccess::cookieTokens(cookies)) {
                if (PageAccess::sameToken(presented, *token)) return true;
            }
        }
        return false;
    }

    void keyForm(const std::string& id, bool refused, ServerAnswer& res) const {
        const std::string nonce = pageNonce();
        sendHtml(res, 401, nonce, RecordingPage::keyForm(id, refused, nonce));
    }

    // Hands the browser the cookie and sends it on to the page's plain address, so the token
    // does not stay in the address bar (nor go out as a referrer).
    void grant(const std::string& id, const std::string& token, ServerAnswer& res) const {
        res.setHeader("Set-Cookie", PageAccess::cookie(id, token, tls_));
        res.setHeader("Location", RecordingPage::path(id));
        page(res, 303, "Opening the recording", "Go on to " + RecordingPage::path(id) + ".");
    }

    // A stored segment's bytes as audio/mp4, or the part of them a Range header asks for: only
    // that part is read, as it is sent.
    void pageAudio(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res) {
        const auto kind = parseTrackKind(route.kind);
        const auto sequence = RequestRoute::decimal(route.sequence);
        std::optional<ArchiveStore::StoredAudio> audio;
        if (kind && sequence) audio = store_.openSegmentAudio(*route.recordingId, *kind, *sequence);
        if (!audio) return page(res, 404, "Not found", "There is no such segment.");
        FileBody file(audio->fd, 0, audio->size);

        const std::uint64_t size = audio->size;
        const auto rangeHeader = req.header("Range");
        const ByteRange range = rangeHeader ? ByteRange::select(*rangeHeader, size) : ByteRange{};
        res.setHeader("Accept-Ranges", "bytes");
        res.setHeader("X-Content-Type-Options", "nosniff");
        // A stored segment never changes, but it is only for this browser.
        res.setHeader("Cache-Control", "private, max-age=3600");
        res.contentType = "audio/mp4";
        switch (range.kind) {
            case ByteRange::Kind::whole:
                res.status = 200;
                res.file = std::move(file);
                return;
            case ByteRange::Kind::part:
                res.status = 206;
                res.setHeader("Content-Range", range.contentRange(size));
                res.file = FileBody(file.release(), range.first, range.last - range.first + 1);
                return;
            case ByteRange::Kind::unsatisfiable:
                res.setHeader("Content-Range", range.contentRange(size));
                return page(res, 416, "Range not satisfiable",
                            "The segment has " + std::to_string(size) + " bytes.");
        }
    }

    enum class FaultOutcome { none, answered, drop, later };

    // Decides whether the request gets an injected fault instead of (or before) its answer. A slow
    // answer is decided once: the request comes back here when its wait is over.
    FaultOutcome injectFault(Exchange& exchange, ServerAnswer& res) {
        if (exchange.delayed) {
            res.setHeader(faultHeader,
                          std::string(FaultInjector::kindName(FaultInjector::Kind::slow)));
            return FaultOutcome::none;
        }
        const auto fault = faults_.next();
        if (!fault) return FaultOutcome::none;
        res.setHeader(faultHeader, std::string(FaultInjector::kindName(fault->kind)));
        switch (fault->kind) {
            case FaultInjector::Kind::serverError:
                refuse(res, fault->status, "injected");
                return FaultOutcome::answered;
            case FaultInjector::Kind::rateLimit:
                res.setHeader("Retry-After", "1");
                refuse(res, 429, "injected");
                return FaultOutcome::answered;
            case FaultInjector::Kind::drop:
                return FaultOutcome::drop;
            case FaultInjector::Kind::slow:
                exchange.delayed = true;
                return FaultOutcome::later;
        }
        return FaultOutcome::none;
    }

    // The recording's page with its token, as a path on this server: what the client opens for
    // the recording.
    std::string pageLink(const std::string& id, const std::optional<std::string>& token) const {
        return RecordingPage::path(id) + "?token=" + token.value_or("");
    }

    void putMetadata(const std::string& id, const ServerRequest& req, ServerAnswer& res) {
        const auto result = store_.putMetadata(id, req.body);
        if (result.outcome == ArchiveStore::MetadataOutcome::invalid)
            return refuse(res, 400, result.problem);
        json body{{"id", id}};
        // The metadata is stored by now: a token that cannot be written costs the answer its link,
        // not the confirmation.
        try {
            if (const auto token = store_.issuePageToken(id))
                body["pageLink"] = pageLink(id, token);
        } catch (const StorageError& error) {
            if (log_) log_->note("page token not stored: " + std::string(error.what()));
        }
        switch (result.outcome) {
            case ArchiveStore::MetadataOutcome::invalid:
                break;
            case ArchiveStore::MetadataOutcome::created:
                body["status"] = "created";
                return reply(res, 201, body);
            case ArchiveStore::MetadataOutcome::replaced:
                body["status"] = "replaced";
                return reply(res, 200, body);
            case ArchiveStore::MetadataOutcome::unchanged:
                body["status"] = "unchanged";
                return reply(res, 200, body);
        }
    }

    void putSegment(const RequestRoute& route, const ServerRequest& req, IncomingBody* received,
                    ServerAnswer& res) {
        const std::string& id = *route.recordingId;
        const auto kind = parseTrackKind(route.kind);
        if (!kind) return refuse(res, 400, "a track kind is microphone, system or mixed");
        const auto sequence = RequestRoute::decimal(route.sequence);
        if (!sequence)
            return refuse(res, 400, "a segment sequence is a non-negative decimal integer");
        if (!store_.hasRecording(id))
            return refuse(res, 404, "unknown recording: send its metadata first");

        const auto sha256 = req.header("X-Content-SHA256");
        if (!sha256) return refuse(res, 400, "missing X-Content-SHA256");
        if (!ContentDigest::isSha256Hex(*sha256))
            return refuse(res, 400, "X-Content-SHA256 must be 64 hexadecimal digits");
        ArchiveStore::SegmentUpload upload{*kind, *sequence, *sha256, 0, 0};
        for (auto [name, field] : {std::pair{"X-Segment-Start-Frame", &upload.startFrame},
                                   std::pair{"X-Segment-Frames", &upload.frames}}) {
            const auto value = req.header(name);
            if (!value) return refuse(res, 400, std::string("missing ") + name);
            const auto number = RequestRoute::decimal(*value);
            if (!number)
                return refuse(res, 400,
                              std::string(name) + " must be a non-negative decimal integer");
            *field = *number;
        }

        if (received ? received->size() == 0 : req.body.empty())
            return refuse(res, 400, "a segment is never empty: no bytes were sent");

        const auto result = received ? store_.putSegment(id, upload, *received)
                                     : store_.putSegment(id, upload, req.body);
        json body = segmentJson(result.received);
        body["id"] = id;
        body["kind"] = std::string(trackKindName(*kind));
        switch (result.outcome) {
            case ArchiveStore::SegmentOutcome::created:
                body["status"] = "created";
                return reply(res, 201, body);
            case ArchiveStore::SegmentOutcome::unchanged:
                body["status"] = "unchanged";
                return reply(res, 200, body);
            case ArchiveStore::SegmentOutcome::unknownRecording:
                return refuse(res, 404, "unknown recording: send its metadata first");
            case ArchiveStore::SegmentOutcome::checksumMismatch:
                return reply(
                    res, 422,
                    json{{"error", "checksum mismatch"}, {"received", result.received.sha256}});
            case ArchiveStore::SegmentOutcome::conflict:
                return reply(res, 409,
                             json{{"error", "segment " + std::to_string(*sequence) + " of the " +
                                                body["kind"].get<std::string>() +
                                                " track is already stored with different content"},
                                  {"stored", segmentJson(*result.stored)}});
        }
    }

    void getRecording(const std::string& id, ServerAnswer& res) {
        const auto recording = store_.recording(id);
        if (!recording) return refuse(res, 404, "unknown recording");
        const auto token = store_.issuePageToken(id);
        json segments = json::object();
        for (const auto& [kind, list] : recording->segments) {
            json entries = json::array();
            for (const auto& segment : list) entries.push_back(segmentJson(segment));
            segments[std::string(trackKindName(kind))] = std::move(entries);
        }
        reply(res, 200,
              json{{"id", id},
                   {"metadata",
                    json::parse(recording->metadata, nullptr, /*allow_exceptions=*/false)},
                   {"metadataSha256", ContentDigest::sha256Hex(recording->metadata)},
                   {"pageLink", pageLink(id, token)},
                   {"segments", std::move(segments)}});
    }

    AccessKey key_;
    ArchiveStore store_;
    ProjectList projects_;
    FaultInjector faults_;
    std::chrono::milliseconds slow_;
    std::shared_ptr<RequestLog> log_;
    std::optional<std::filesystem::path> certFile_;
    std::optional<std::filesystem::path> certKeyFile_;
    std::uint64_t maxBodyBytes_;
    unsigned int idleTimeoutSeconds_;
    unsigned int connectionLimit_;
    unsigned int perAddressConnections_;
    AddressConnections addressConnections_;
    std::uint64_t memoryBodyLimit_;
    std::mutex memoryMutex_;
    std::uint64_t memoryHeld_ = 0;  // bytes promised to bodies held in memory
    KeyAttempts keyAttempts_;
    std::unique_ptr<HeaderDeadline> deadline_;
    bool tls_ = false;
    std::string certificatePem_;
    std::string keyPem_;
    Listener api_;
    Listener pages_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> inRun_{false};
    std::mutex runMutex_;
    std::condition_variable runWake_;
    std::mutex delayMutex_;
    std::condition_variable delayWake_;
    std::multimap<std::chrono::steady_clock::time_point, MHD_Connection*> delayed_;
    bool resumeAll_ = false;
    std::thread resumer_;
    std::mutex answeringMutex_;
    std::condition_variable answeringDone_;
    std::size_t answering_ = 0;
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
