#include "archive_server/archive_server.h"

#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive_server/archive_store.h"
#include "archive_server/byte_range.h"
#include "archive_server/content_digest.h"
#include "archive_server/page_access.h"
#include "archive_server/recording_page.h"
#include "archive_server/request_route.h"
#include "archive_server/storage_error.h"
#include "archive_server/track_kind.h"

namespace quorel::archive_server {
namespace {

using nlohmann::json;

// Marks a response whose answer was decided by fault injection; sent to the client too, which
// lets tests tell an injected 500 from a real one.
constexpr const char* faultHeader = "X-Quorel-Fault";

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    reply(res, status, json{{"error", message}});
}

std::optional<std::string> header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

// host:port of a socket address as text, the way cpp-httplib reports request addresses.
std::optional<std::pair<std::string, int>> numericAddress(const sockaddr_storage& address,
                                                          socklen_t length) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                      service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return std::nullopt;
    }
    return std::make_pair(std::string(host), std::atoi(service));
}

// The descriptor of this process's TCP connection with the given two ends. cpp-httplib does not
// hand the socket of a plain connection to handlers, so it is found by its addresses: an
// established connection's local and remote address pair is unique.
int connectionSocket(const httplib::Request& req) {
    if (req.ssl) return SSL_get_fd(req.ssl);
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_storage local{}, remote{};
        socklen_t localLength = sizeof local, remoteLength = sizeof remote;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local),
                          &localLength) != 0 ||
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote),
                          &remoteLength) != 0) {
            continue;
        }
        if (numericAddress(local, localLength) == std::make_pair(req.local_addr, req.local_port) &&
            numericAddress(remote, remoteLength) ==
                std::make_pair(req.remote_addr, req.remote_port)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(folder);
    return found;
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

// The reason for an answer that cpp-httplib decided on before any handler ran.
std::string libraryRefusal(int status) {
    switch (status) {
        case 400:
            return "malformed request";
        case 404:
            return "no such endpoint";
        case 413:
            return "request body too large";
        case 414:
            return "request target too long";
        case 416:
            return "bad range";
        default:
            return "request refused (" + std::to_string(status) + ")";
    }
}

// The web pages' answers. Each page gets a fresh nonce, which its Content-Security-Policy names
// as the only script and style allowed to run.
void sendHtml(httplib::Response& res, int status, const std::string& nonce, std::string html) {
    res.status = status;
    res.set_header("Content-Security-Policy", RecordingPage::contentSecurityPolicy(nonce));
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(html), "text/html; charset=utf-8");
}

std::string pageNonce() {
    return PageAccess::newToken().substr(0, 32);
}

void page(httplib::Response& res, int status, std::string_view heading, std::string_view text) {
    const std::string nonce = pageNonce();
    sendHtml(res, status, nonce, RecordingPage::message(heading, text, nonce));
}

void requireReadable(const std::filesystem::path& file, const char* what) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(std::string("cannot read the ") + what + " " + file.string());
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
          maxBodyBytes_(settings.maxBodyBytes) {
        tls_ = certFile_ && certKeyFile_;
        http_ = makeServer();
        configure(*http_, /*pagesOnly=*/false);
    }

    int bind(const std::string& host, int port) {
        port_ = bindServer(*http_, host, port);
        host_ = host;
        return port_;
    }

    int bindPages(const std::string& host, int port) {
        auto server = makeServer();
        configure(*server, /*pagesOnly=*/true);
        pagesPort_ = bindServer(*server, host, port);
        pagesHost_ = host;
        pages_ = std::move(server);
        return pagesPort_;
    }

    void run() {
        inRun_ = true;
        if (!stopRequested_) {
            if (log_) log_->note("listening on " + url());
            std::thread pages;
            if (pages_) {
                if (log_) log_->note("web pages on " + pagesUrl());
                pages = std::thread([this] { pages_->listen_after_bind(); });
            }
            http_->listen_after_bind();
            if (pages.joinable()) {
                pages_->stop();
                pages.join();
            }
            if (log_) log_->note("stopped");
        }
        inRun_ = false;
    }

    void stop() {
        stopRequested_ = true;
        {
            const std::lock_guard guard(waitMutex_);
            waitWake_.notify_all();
        }
        // cpp-httplib ignores stop() until its accept loop is running, so wait for that to start
        // (or for run() to give up) before passing the request on.
        while (inRun_ && (!http_->is_running() || (pages_ && !pages_->is_running()))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pages_) pages_->stop();
        http_->stop();
    }

    bool isTls() const { return tls_; }
    std::string url() const { return urlOf(host_, port_); }
    std::string pagesUrl() const { return pages_ ? urlOf(pagesHost_, pagesPort_) : std::string(); }
    std::uint64_t faultSeed() const { return faults_.seed(); }

  private:
    std::string urlOf(const std::string& host, int port) const {
        const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return std::string(tls_ ? "https" : "http") + "://" + name + ":" + std::to_string(port);
    }

    std::unique_ptr<httplib::Server> makeServer() const {
        if (!tls_) return std::make_unique<httplib::Server>();
        requireReadable(*certFile_, "certificate");
        requireReadable(*certKeyFile_, "certificate key");
        auto server =
            std::make_unique<httplib::SSLServer>(certFile_->c_str(), certKeyFile_->c_str());
        if (!server->is_valid() || SSL_CTX_check_private_key(server->ssl_context()) != 1) {
            throw std::runtime_error("cannot use the certificate " + certFile_->string() +
                                     " with the key " + certKeyFile_->string());
        }
        SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
        return server;
    }

    static int bindServer(httplib::Server& server, const std::string& host, int port) {
        errno = 0;
        const int bound = port == 0 ? server.bind_to_any_port(host)
                                    : (server.bind_to_port(host, port) ? port : -1);
        if (bound <= 0) {
            const int code = errno;
            throw std::runtime_error(
                "cannot listen on " + host + ":" + std::to_string(port) +
                (code ? std::string(": ") + std::strerror(code) : std::string()));
        }
        return bound;
    }

    // `pagesOnly`: the listener for the web pages alone (--web-port), which answers nothing else.
    void configure(httplib::Server& http, bool pagesOnly) {
        http.set_payload_max_length(static_cast<std::size_t>(maxBodyBytes_));
        // Short enough that an idle kept-alive connection does not hold up a shutdown for long.
        http.set_keep_alive_timeout(2);
        // Answers go out in several writes; without this, Nagle's algorithm holds the last one
        // back until the client's delayed ACK (about 40 ms per request on a kept-alive connection).
        http.set_tcp_nodelay(true);
        http.set_keep_alive_max_count(100);
        http.new_task_queue = [] { return new httplib::ThreadPool(16); };

        const std::string anything = "[\\s\\S]*";
        const httplib::Server::Handler handler = [this, pagesOnly](const httplib::Request& req,
                                                                   httplib::Response& res) {
            // cpp-httplib cuts every answer down to the range of a Range header, error answers
            // included. Only segment audio for the pages is ever sent in part, and it applies the
            // range itself (see pageAudio), so the library's copy of the ranges is dropped. The
            // request object is the library's own, not a constant.
            const_cast<httplib::Request&>(req).ranges.clear();
            const RequestRoute route = RequestRoute::parse(req.target);
            if (route.web) return handlePage(route, req, res);
            if (pagesOnly) return page(res, 404, "Not found", "There is no page at this address.");
            handle(route, req, res);
        };
        http.Get(anything, handler);
        http.Put(anything, handler);
        http.Post(anything, handler);
        http.Patch(anything, handler);
        http.Delete(anything, handler);
        http.Options(anything, handler);

        // Answers cpp-httplib makes itself (413 for a body over the limit, 400 for a malformed
        // request) get the same JSON shape as ours.
        http.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                refuse(res, res.status, libraryRefusal(res.status));
                return httplib::Server::HandlerResponse::Handled;
            }));
        http.set_exception_handler(
            [this](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
                std::string what = "unknown exception";
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                if (log_) log_->note("internal error: " + what);
                refuse(res, 500, "internal error");
            });
        // Logged just before the answer is written, so that the log's order is the order in which
        // clients saw their answers.
        http.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const std::string fault = res.get_header_value(faultHeader);
            if (!log_ || fault == "drop") return;  // drops are logged when they happen
            log_->request({req.remote_addr, req.method, req.target, std::to_string(res.status),
                           req.body.size(), res.body.size(), fault});
        });
    }

    void handle(const RequestRoute& route, const httplib::Request& req, httplib::Response& res) {
        switch (key_.check(header(req, "Authorization"))) {
            case AccessKey::Check::missing:
                res.set_header("WWW-Authenticate", "Bearer");
                return refuse(res, 401, "missing API key: send \"Authorization: Bearer <key>\"");
            case AccessKey::Check::refused:
                res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                return refuse(res, 401, "API key refused");
            case AccessKey::Check::accepted:
                break;
        }

        if (route.recordingId && !ArchiveStore::isValidRecordingId(*route.recordingId)) {
            return refuse(res, 400, "a recording id is 1 to 64 characters of 0-9, a-f and '-'");
        }
        if (route.endpoint == RequestRoute::Endpoint::unknown)
            return refuse(res, 404, "no such endpoint");
        if (!route.allows(req.method)) {
            res.set_header("Allow", join(route.methods()));
            return refuse(res, 405, req.method + " is not allowed here");
        }

        const bool protocolRequest =
            route.endpoint == RequestRoute::Endpoint::projects || req.method == "PUT";
        if (protocolRequest && injectFault(req, res)) return;

        try {
            switch (route.endpoint) {
                case RequestRoute::Endpoint::projects:
                    res.status = 200;
                    res.set_content(projects_.body(), "application/json");
                    return;
                case RequestRoute::Endpoint::recordings:
                    return reply(res, 200, json{{"recordings", store_.recordingIds()}});
                case RequestRoute::Endpoint::recording:
                    if (req.method == "PUT") return putMetadata(*route.recordingId, req, res);
                    return getRecording(*route.recordingId, res);
                case RequestRoute::Endpoint::segment:
                    return putSegment(route, req, res);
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
    }

    // The web pages under /archive/<id>. They never take the API key from an address; a browser
    // shows the key form, whose answer (or a ?token= link) leaves the recording's page token in a
    // cookie limited to that recording (see PageAccess). Nothing tells a visitor without access
    // whether a recording exists: every well-formed id gets the key form.
    void handlePage(const RequestRoute& route, const httplib::Request& req,
                    httplib::Response& res) {
        if (route.endpoint == RequestRoute::Endpoint::unknown || !route.recordingId ||
            !ArchiveStore::isValidRecordingId(*route.recordingId)) {
            return page(res, 404, "Not found", "There is no page at this address.");
        }
        if (!route.allows(req.method)) {
            res.set_header("Allow", join(route.methods()));
            return page(res, 405, "Not allowed", req.method + " is not allowed here.");
        }
        const std::string& id = *route.recordingId;
        const bool isPage = route.endpoint == RequestRoute::Endpoint::page;

        try {
            if (isPage && req.method == "POST") {
                const auto key = PageAccess::formField(req.body, "key");
                if (!key || !key_.matches(*key)) return keyForm(id, /*refused=*/true, res);
                const auto token = store_.issuePageToken(id);
                if (!token)
                    return page(res, 404, "Not found", "There is no recording with this id.");
                return grant(id, *token, res);
            }
            const auto token = store_.pageToken(id);
            if (isPage && req.has_param("token")) {
                if (!token || !PageAccess::sameToken(req.get_param_value("token"), *token)) {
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
    bool hasPageAccess(const httplib::Request& req, const std::optional<std::string>& token) const {
        if (key_.check(header(req, "Authorization")) == AccessKey::Check::accepted) return true;
        if (!token) return false;
        const auto [begin, end] = req.headers.equal_range("Cookie");
        for (auto it = begin; it != end; ++it) {
            for (const std::string& presented : PageAccess::cookieTokens(it->second)) {
                if (PageAccess::sameToken(presented, *token)) return true;
            }
        }
        return false;
    }

    void keyForm(const std::string& id, bool refused, httplib::Response& res) const {
        const std::string nonce = pageNonce();
        sendHtml(res, 401, nonce, RecordingPage::keyForm(id, refused, nonce));
    }

    // Hands the browser the cookie and sends it on to the page's plain address, so the token
    // does not stay in the address bar (nor go out as a referrer).
    void grant(const std::string& id, const std::string& token, httplib::Response& res) const {
        res.set_header("Set-Cookie", PageAccess::cookie(id, token, tls_));
        res.set_header("Location", RecordingPage::path(id));
        page(res, 303, "Opening the recording", "Go on to " + RecordingPage::path(id) + ".");
    }

    // A stored segment's bytes as audio/mp4, or the part of them a Range header asks for.
    void pageAudio(const RequestRoute& route, const httplib::Request& req, httplib::Response& res) {
        const auto kind = parseTrackKind(route.kind);
        const auto sequence = RequestRoute::decimal(route.sequence);
        std::optional<std::string> audio;
        if (kind && sequence) audio = store_.segmentAudio(*route.recordingId, *kind, *sequence);
        if (!audio) return page(res, 404, "Not found", "There is no such segment.");

        const auto size = static_cast<std::uint64_t>(audio->size());
        const ByteRange range = req.has_header("Range")
                                    ? ByteRange::select(req.get_header_value("Range"), size)
                                    : ByteRange{};
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("X-Content-Type-Options", "nosniff");
        // A stored segment never changes, but it is only for this browser.
        res.set_header("Cache-Control", "private, max-age=3600");
        switch (range.kind) {
            case ByteRange::Kind::whole:
                res.status = 200;
                res.set_content(std::move(*audio), "audio/mp4");
                return;
            case ByteRange::Kind::part:
                res.status = 206;
                res.set_header("Content-Range", range.contentRange(size));
                res.set_content(audio->substr(range.first, range.last - range.first + 1),
                                "audio/mp4");
                return;
            case ByteRange::Kind::unsatisfiable:
                res.set_header("Content-Range", range.contentRange(size));
                return page(res, 416, "Range not satisfiable",
                            "The segment has " + std::to_string(size) + " bytes.");
        }
    }

    // Returns whether the fault took the place of the answer.
    bool injectFault(const httplib::Request& req, httplib::Response& res) {
        const auto fault = faults_.next();
        if (!fault) return false;
        res.set_header(faultHeader, std::string(FaultInjector::kindName(fault->kind)));
        switch (fault->kind) {
            case FaultInjector::Kind::serverError:
                refuse(res, fault->status, "injected");
                return true;
            case FaultInjector::Kind::rateLimit:
                res.set_header("Retry-After", "1");
                refuse(res, 429, "injected");
                return true;
            case FaultInjector::Kind::drop:
                if (log_)
                    log_->request({req.remote_addr, req.method, req.target, "drop", req.body.size(),
                                   0, "drop"});
                if (const int fd = connectionSocket(req); fd >= 0) ::shutdown(fd, SHUT_RDWR);
                return true;
            case FaultInjector::Kind::slow: {
                std::unique_lock lock(waitMutex_);
                waitWake_.wait_for(lock, slow_, [this] { return stopRequested_.load(); });
                return false;
            }
        }
        return false;
    }

    void putMetadata(const std::string& id, const httplib::Request& req, httplib::Response& res) {
        const auto result = store_.putMetadata(id, req.body);
        switch (result.outcome) {
            case ArchiveStore::MetadataOutcome::invalid:
                return refuse(res, 400, result.problem);
            case ArchiveStore::MetadataOutcome::created:
                return reply(res, 201, json{{"id", id}, {"status", "created"}});
            case ArchiveStore::MetadataOutcome::replaced:
                return reply(res, 200, json{{"id", id}, {"status", "replaced"}});
            case ArchiveStore::MetadataOutcome::unchanged:
                return reply(res, 200, json{{"id", id}, {"status", "unchanged"}});
        }
    }

    void putSegment(const RequestRoute& route, const httplib::Request& req,
                    httplib::Response& res) {
        const std::string& id = *route.recordingId;
        const auto kind = parseTrackKind(route.kind);
        if (!kind) return refuse(res, 400, "a track kind is microphone, system or mixed");
        const auto sequence = RequestRoute::decimal(route.sequence);
        if (!sequence)
            return refuse(res, 400, "a segment sequence is a non-negative decimal integer");
        if (!store_.hasRecording(id))
            return refuse(res, 404, "unknown recording: send its metadata first");

        const auto sha256 = header(req, "X-Content-SHA256");
        if (!sha256) return refuse(res, 400, "missing X-Content-SHA256");
        if (!ContentDigest::isSha256Hex(*sha256))
            return refuse(res, 400, "X-Content-SHA256 must be 64 hexadecimal digits");
        ArchiveStore::SegmentUpload upload{*kind, *sequence, *sha256, 0, 0};
        for (auto [name, field] : {std::pair{"X-Segment-Start-Frame", &upload.startFrame},
                                   std::pair{"X-Segment-Frames", &upload.frames}}) {
            const auto value = header(req, name);
            if (!value) return refuse(res, 400, std::string("missing ") + name);
            const auto number = RequestRoute::decimal(*value);
            if (!number)
                return refuse(res, 400,
                              std::string(name) + " must be a non-negative decimal integer");
            *field = *number;
        }

        const auto result = store_.putSegment(id, upload, req.body);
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

    void getRecording(const std::string& id, httplib::Response& res) {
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
                   {"pageLink", RecordingPage::path(id) + "?token=" + token.value_or("")},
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
    bool tls_ = false;
    std::unique_ptr<httplib::Server> http_;
    std::string host_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> pages_;  // the listener of --web-port, if any
    std::string pagesHost_;
    int pagesPort_ = 0;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> inRun_{false};
    std::mutex waitMutex_;
    std::condition_variable waitWake_;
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
