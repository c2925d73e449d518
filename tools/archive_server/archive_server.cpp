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
#include "archive_server/content_digest.h"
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
std::optional<std::pair<std::string, int>> numericAddress(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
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
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
            continue;
        }
        if (numericAddress(local, localLength) == std::make_pair(req.local_addr, req.local_port) &&
            numericAddress(remote, remoteLength) == std::make_pair(req.remote_addr, req.remote_port)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

json segmentJson(const ArchiveStore::Segment& segment) {
    return {{"sequence", segment.sequence}, {"byteSize", segment.byteSize},
            {"sha256", segment.sha256},     {"startFrame", segment.startFrame},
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
        case 400: return "malformed request";
        case 404: return "no such endpoint";
        case 413: return "request body too large";
        case 414: return "request target too long";
        case 416: return "bad range";
        default: return "request refused (" + std::to_string(status) + ")";
    }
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
          faults_(settings.faultRate, settings.faults, settings.seed ? *settings.seed : std::random_device{}()),
          slow_(std::chrono::milliseconds(settings.slowMs)),
          log_(std::move(settings.log)) {
        if (settings.certFile && settings.certKeyFile) {
            requireReadable(*settings.certFile, "certificate");
            requireReadable(*settings.certKeyFile, "certificate key");
            auto server = std::make_unique<httplib::SSLServer>(settings.certFile->c_str(),
                                                               settings.certKeyFile->c_str());
            if (!server->is_valid() || SSL_CTX_check_private_key(server->ssl_context()) != 1) {
                throw std::runtime_error("cannot use the certificate " + settings.certFile->string() +
                                         " with the key " + settings.certKeyFile->string());
            }
            SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
            http_ = std::move(server);
            tls_ = true;
        } else {
            http_ = std::make_unique<httplib::Server>();
        }
        configure(settings.maxBodyBytes);
    }

    int bind(const std::string& host, int port) {
        errno = 0;
        const int bound = port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
        if (bound <= 0) {
            const int code = errno;
            throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                                     (code ? std::string(": ") + std::strerror(code) : std::string()));
        }
        host_ = host;
        port_ = bound;
        return bound;
    }

    void run() {
        inRun_ = true;
        if (!stopRequested_) {
            if (log_) log_->note("listening on " + url());
            http_->listen_after_bind();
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
        while (inRun_ && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        http_->stop();
    }

    bool isTls() const { return tls_; }
    std::string url() const {
        const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
        return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
    }
    std::uint64_t faultSeed() const { return faults_.seed(); }

private:
    void configure(std::uint64_t maxBodyBytes) {
        http_->set_payload_max_length(static_cast<std::size_t>(maxBodyBytes));
        // Short enough that an idle kept-alive connection does not hold up a shutdown for long.
        http_->set_keep_alive_timeout(2);
        // Answers go out in several writes; without this, Nagle's algorithm holds the last one
        // back until the client's delayed ACK (about 40 ms per request on a kept-alive connection).
        http_->set_tcp_nodelay(true);
        http_->set_keep_alive_max_count(100);
        http_->new_task_queue = [] { return new httplib::ThreadPool(16); };

        const std::string anything = "[\\s\\S]*";
        const httplib::Server::Handler handler = [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        };
        http_->Get(anything, handler);
        http_->Put(anything, handler);
        http_->Post(anything, handler);
        http_->Patch(anything, handler);
        http_->Delete(anything, handler);
        http_->Options(anything, handler);

        // Answers cpp-httplib makes itself (413 for a body over the limit, 400 for a malformed
        // request) get the same JSON shape as ours.
        http_->set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                refuse(res, res.status, libraryRefusal(res.status));
                return httplib::Server::HandlerResponse::Handled;
            }));
        http_->set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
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
        http_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const std::string fault = res.get_header_value(faultHeader);
            if (!log_ || fault == "drop") return;  // drops are logged when they happen
            log_->request({req.remote_addr, req.method, req.target, std::to_string(res.status), req.body.size(),
                           res.body.size(), fault});
        });
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        switch (key_.check(header(req, "Authorization"))) {
            case AccessKey::Check::missing:
                res.set_header("WWW-Authenticate", "Bearer");
                return refuse(res, 401, "missing API key: send \"Authorization: Bearer <key>\"");
            case AccessKey::Check::refused:
                res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                return refuse(res, 401, "API key refused");
            case AccessKey::Check::accepted: break;
        }

        const RequestRoute route = RequestRoute::parse(req.target);
        if (route.recordingId && !ArchiveStore::isValidRecordingId(*route.recordingId)) {
            return refuse(res, 400, "a recording id is 1 to 64 characters of 0-9, a-f and '-'");
        }
        if (route.endpoint == RequestRoute::Endpoint::unknown) return refuse(res, 404, "no such endpoint");
        if (!route.allows(req.method)) {
            res.set_header("Allow", join(route.methods()));
            return refuse(res, 405, req.method + " is not allowed here");
        }

        const bool protocolRequest = route.endpoint == RequestRoute::Endpoint::projects || req.method == "PUT";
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
                case RequestRoute::Endpoint::segment: return putSegment(route, req, res);
                case RequestRoute::Endpoint::unknown: break;
            }
            refuse(res, 404, "no such endpoint");
        } catch (const StorageError& error) {
            if (log_) log_->note("storage failure: " + std::string(error.what()));
            refuse(res, error.isFull() ? 507 : 500, error.isFull() ? "storage full" : "storage failure");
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
                if (log_) log_->request({req.remote_addr, req.method, req.target, "drop", req.body.size(), 0, "drop"});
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
            case ArchiveStore::MetadataOutcome::invalid: return refuse(res, 400, result.problem);
            case ArchiveStore::MetadataOutcome::created:
                return reply(res, 201, json{{"id", id}, {"status", "created"}});
            case ArchiveStore::MetadataOutcome::replaced:
                return reply(res, 200, json{{"id", id}, {"status", "replaced"}});
            case ArchiveStore::MetadataOutcome::unchanged:
                return reply(res, 200, json{{"id", id}, {"status", "unchanged"}});
        }
    }

    void putSegment(const RequestRoute& route, const httplib::Request& req, httplib::Response& res) {
        const std::string& id = *route.recordingId;
        const auto kind = parseTrackKind(route.kind);
        if (!kind) return refuse(res, 400, "a track kind is microphone, system or mixed");
        const auto sequence = RequestRoute::decimal(route.sequence);
        if (!sequence) return refuse(res, 400, "a segment sequence is a non-negative decimal integer");
        if (!store_.hasRecording(id)) return refuse(res, 404, "unknown recording: send its metadata first");

        const auto sha256 = header(req, "X-Content-SHA256");
        if (!sha256) return refuse(res, 400, "missing X-Content-SHA256");
        if (!ContentDigest::isSha256Hex(*sha256)) return refuse(res, 400, "X-Content-SHA256 must be 64 hexadecimal digits");
        ArchiveStore::SegmentUpload upload{*kind, *sequence, *sha256, 0, 0};
        for (auto [name, field] : {std::pair{"X-Segment-Start-Frame", &upload.startFrame},
                                   std::pair{"X-Segment-Frames", &upload.frames}}) {
            const auto value = header(req, name);
            if (!value) return refuse(res, 400, std::string("missing ") + name);
            const auto number = RequestRoute::decimal(*value);
            if (!number) return refuse(res, 400, std::string(name) + " must be a non-negative decimal integer");
            *field = *number;
        }

        const auto result = store_.putSegment(id, upload, req.body);
        json body = segmentJson(result.received);
        body["id"] = id;
        body["kind"] = std::string(trackKindName(*kind));
        switch (result.outcome) {
            case ArchiveStore::SegmentOutcome::created: body["status"] = "created"; return reply(res, 201, body);
            case ArchiveStore::SegmentOutcome::unchanged: body["status"] = "unchanged"; return reply(res, 200, body);
            case ArchiveStore::SegmentOutcome::unknownRecording:
                return refuse(res, 404, "unknown recording: send its metadata first");
            case ArchiveStore::SegmentOutcome::checksumMismatch:
                return reply(res, 422, json{{"error", "checksum mismatch"}, {"received", result.received.sha256}});
            case ArchiveStore::SegmentOutcome::conflict:
                return reply(res, 409, json{{"error", "segment " + std::to_string(*sequence) + " of the " +
                                                          body["kind"].get<std::string>() +
                                                          " track is already stored with different content"},
                                            {"stored", segmentJson(*result.stored)}});
        }
    }

    void getRecording(const std::string& id, httplib::Response& res) {
        const auto recording = store_.recording(id);
        if (!recording) return refuse(res, 404, "unknown recording");
        json segments = json::object();
        for (const auto& [kind, list] : recording->segments) {
            json entries = json::array();
            for (const auto& segment : list) entries.push_back(segmentJson(segment));
            segments[std::string(trackKindName(kind))] = std::move(entries);
        }
        reply(res, 200,
              json{{"id", id},
                   {"metadata", json::parse(recording->metadata, nullptr, /*allow_exceptions=*/false)},
                   {"metadataSha256", ContentDigest::sha256Hex(recording->metadata)},
                   {"segments", std::move(segments)}});
    }

    AccessKey key_;
    ArchiveStore store_;
    ProjectList projects_;
    FaultInjector faults_;
    std::chrono::milliseconds slow_;
    std::shared_ptr<RequestLog> log_;
    std::unique_ptr<httplib::Server> http_;
    bool tls_ = false;
    std::string host_;
    int port_ = 0;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> inRun_{false};
    std::mutex waitMutex_;
    std::condition_variable waitWake_;
};

ArchiveServer::ArchiveServer(AccessKey key, Settings settings)
    : impl_(std::make_unique<Impl>(std::move(key), std::move(settings))) {}
ArchiveServer::~ArchiveServer() = default;

int ArchiveServer::bind(const std::string& host, int port) { return impl_->bind(host, port); }
void ArchiveServer::run() { impl_->run(); }
void ArchiveServer::stop() { impl_->stop(); }
bool ArchiveServer::isTls() const { return impl_->isTls(); }
std::string ArchiveServer::url() const { return impl_->url(); }
std::uint64_t ArchiveServer::faultSeed() const { return impl_->faultSeed(); }

}  // namespace quorel::archive_server
