/*
 * Tests ArchiveClient's uploads of recording details and audio segments against local servers.
 * TestServer runs an httplib server, plain or TLS, on a background thread; it records every
 * request and answers with whatever Reply the test set last. RawServer answers at the socket level
 * when the reply must not be proper HTTP. The request tests check method, path, headers and body
 * as received, and the answer tests map statuses, bodies and Retry-After headers to ArchiveAnswer
 * kinds and messages. Further groups cover refused, dropped, timed-out and cancelled requests, TLS
 * trust with certificates made by the openssl command line, and the static Retry-After parser with
 * a fixed now.
 */
#include "archive_http/archive_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/util/iso_date.h"
#include "core/util/sha256.h"
#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Made only of lowercase hex digits and '-', and well under 64 characters, so it passes the id
// rule tested below.
constexpr const char* kId = "01a262a7-1a3b-7abc-8def-0123456789ab";
// Tests check that this value arrives as the bearer token and never appears in an answer's
// message.
constexpr const char* kKey = "qk_live_5ecret-Key";

// What the test server saw of one request.
struct Received {
    std::string method;
    std::string target;
    std::string version;
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;  // tells the connections apart

    // A missing header reads as "<absent>", so an expected value, even an empty one, never matches
    // a header that was not sent.
    std::string header(const char* name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
    bool has(const char* name) const { return headers.count(name) > 0; }
};

// What the test server answers to the next requests.
struct Reply {
    int status = 200;
    std::string content;
    std::string contentType = "application/json";
    httplib::Headers headers;
    bool hold = false;  // wait until released (or the test ends) before answering

    // Each builder returns a changed copy, so status(429).header(...).held() chains without
    // altering any other Reply.
    Reply body(std::string bytes, std::string type = "application/json") const {
        Reply r = *this;
        r.content = std::move(bytes);
        r.contentType = std::move(type);
        return r;
    }
    Reply header(std::string name, std::string value) const {
        Reply r = *this;
        // emplace on the header multimap adds rather than replaces, so one name may be given
        // twice.
        r.headers.emplace(std::move(name), std::move(value));
        return r;
    }
    Reply held() const {
        Reply r = *this;
        r.hold = true;
        return r;
    }
};

// Starts a Reply chain: a bare status with no body and no extra headers.
Reply status(int code) {
    Reply r;
    r.status = code;
    return r;
}

// An HTTP(S) server on a free loopback port that records every request and answers as scripted.
class TestServer {
  public:
    explicit TestServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        // Runs on the server's worker threads. The request is stored and announced under the
        // mutex, and the reply is copied there, so a later answer() affects only later requests.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                std::unique_lock lock(mutex_);
                received_.push_back({request.method, request.target, request.version,
                                     request.headers, request.body, request.remote_port});
                arrived_.notify_all();
                reply = reply_;
                // wait_for releases the mutex while waiting, so other requests are still recorded
                // during a hold. The 20 s cap ends a hold that the test never releases.
                if (reply.hold) released_.wait_for(lock, 20s, [this] { return release_; });
            }
            response.status = reply.status;
            for (const auto& [name, value] : reply.headers) response.set_header(name, value);
            // An empty content sets no body, so status-only replies carry none.
            if (!reply.content.empty())
                response.set_content(reply.content, reply.contentType.c_str());
        };
        // Every path for these five methods reaches the same handler, so each request the client
        // sends is recorded and answered as scripted.
        server_->Put(".*", handler);
        server_->Post(".*", handler);
        server_->Get(".*", handler);
        server_->Patch(".*", handler);
        server_->Delete(".*", handler);
        // 64 MiB lifts the body limit well above the 3 MiB segments sent below.
        server_->set_payload_max_length(64 * 1024 * 1024);
        // Binds a free loopback port. A failure returns a value that is not positive, which
        // listening() reports as false.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Polls for at most 500 × 2 ms = 1 s until the listener runs, so requests sent right after
        // construction find it.
        for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(2ms);
    }
    ~TestServer() {
        // Release comes first so that a held handler returns; otherwise stop() and join() would
        // wait out the 20 s cap.
        release();
        server_->stop();
        thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool listening() const { return port_ > 0 && server_->is_running(); }
    int port() const { return port_; }
    std::string address(const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

    void answer(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    // Returns true as soon as at least one request has been recorded, or false once limit passes.
    bool waitForRequest(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [this] { return !received_.empty(); });
    }
    // Returns a copy, so a test can read it while handlers keep appending.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable released_;
    std::vector<Received> received_;
    Reply reply_;
    bool release_ = false;
};

// A raw TCP listener for answers that are not HTTP: it reads the request head and then either
// closes the connection or writes the given bytes and closes.
class RawServer {
  public:
    explicit RawServer(std::string reply) : reply_(std::move(reply)) {
        // sin_port stays 0 from the value initialisation, so bind takes a free port and
        // getsockname reads which one. port_ stays 0 if any step fails, which tests check with
        // ASSERT_GT.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        // Serves a single connection on its own thread.
        thread_ = std::thread([this] { serveOne(); });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool sawRequest() const { return sawRequest_; }

  private:
    void serveOne() {
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return;
        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the request head, or until the peer closes or errs.
        // Any body is left unread.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Only a head starting with "PUT " counts, so sawRequest() tells whether the client's
        // upload arrived before the connection dropped.
        sawRequest_ = head.rfind("PUT ", 0) == 0;
        // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE. An empty reply writes
        // nothing, so the client sees only the close.
        if (!reply_.empty()) (void)::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(connection);
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> sawRequest_{false};
    std::thread thread_;
};

// A loopback port with nothing listening on it.
int closedPort() {
    // Binds to a port the system picks and closes it without ever listening, so a connection to
    // that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

Segment segmentRecord() {
    // Sequence 7 appears in the upload path. The start frame 10,080,000 is 7 × 1,440,000 frames,
    // and both values reach the server as frame headers.
    return Segment{7,          "microphone/000007.m4a",
                   10'080'000, 1'440'000,
                   210'000,    30'000,
                   0,          "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
}

std::string randomBytes(std::size_t size) {
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one draw.
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string httpDate(Timestamp t) {
    // Truncates to whole seconds and formats in the fixed HTTP date form: day name, two-digit day,
    // month name, four-digit year, time and GMT.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

const ArchiveAnswer kUnreachable = ArchiveAnswer::transient("Can't reach the server");
// A request without an answer is transient either way; where the cause is known, the message
// names it and what to change.
const ArchiveAnswer kUntrusted = ArchiveAnswer::transient(
    "The server's certificate is not trusted; if the server uses its own certificate authority, "
    "set QUOREL_CA_FILE to its certificate");
const ArchiveAnswer kExpired = ArchiveAnswer::transient(
    "The server's certificate has expired; its administrator must renew it (or this computer's "
    "clock is wrong)");
const ArchiveAnswer kOtherHost = ArchiveAnswer::transient(
    "The server's certificate is for another host name; check the server address");
const ArchiveAnswer kUnreadableCaFile =
    ArchiveAnswer::transient("The CA file cannot be read; check the path in QUOREL_CA_FILE");
const ArchiveAnswer kTimedOut = ArchiveAnswer::transient(
    "The server did not answer in time; check your connection or try again later");
const ArchiveAnswer kRefused = ArchiveAnswer::transient(
    "The server refused the connection; check the port in the server address and that the "
    "server is running");
const ArchiveAnswer kUnresolved = ArchiveAnswer::transient(
    "The server's name does not resolve; check the server address and your connection");
// Unlike every answer above, a bad address is a conflict, not transient.
const ArchiveAnswer kBadAddress = ArchiveAnswer::conflict("Bad server address");

class ArchiveClientTest : public ::testing::Test {
  protected:
    // A proxy from the environment would take loopback requests elsewhere.
    testing::ScopedEnv noProxy_{"no_proxy", "*"};
    testing::ScopedEnv noProxyUpper_{"NO_PROXY", "*"};
    TestServer server_;

    // Every test in this fixture needs the server, so a failed bind stops the test before any
    // request.
    void SetUp() override { ASSERT_TRUE(server_.listening()); }

    // Builds a new client for the fixture's server on each call, with default settings unless some
    // are given.
    ArchiveClient client(ArchiveClientSettings settings = {}) const {
        return ArchiveClient(server_.address(), std::move(settings));
    }
};

// --- requests ---

TEST_F(ArchiveClientTest, MetadataIsPutWithBearerKeyAndJson) {
    // The escaped slash must arrive exactly as written, because the body is sent byte for byte
    // rather than re-encoded.
    const std::string json = R"({"title":"Weekly sync\/ops"})";
    EXPECT_EQ(client().putMetadata(kKey, kId, json), ArchiveAnswer::ok());
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 1u);
    const Received& r = received[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, std::string("/v1/archive/recordings/") + kId);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(json.size()));
    // Without an Expect header the body follows the head directly instead of waiting for 100
    // Continue. The checksum header belongs to segment uploads only.
    EXPECT_FALSE(r.has("Expect"));
    EXPECT_FALSE(r.has("X-Content-SHA256"));
    EXPECT_EQ(r.body, json);
}

TEST_F(ArchiveClientTest, SegmentIsPutWithChecksumAndFrameHeaders) {
    // Over 3 MiB and not a round size, so a body cut or padded at a buffer boundary would show.
    const std::string bytes = randomBytes(3 * 1024 * 1024 + 17);
    const Segment segment = segmentRecord();
    EXPECT_EQ(client().putSegment(kKey, kId, Track::Kind::system, segment, bytes),
              ArchiveAnswer::ok());
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 1u);
    const Received& r = received[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, std::string("/v1/archive/recordings/") + kId + "/tracks/system/segments/7");
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.header("Content-Type"), "audio/mp4");
    EXPECT_EQ(r.header("X-Content-SHA256"), segment.sha256);
    EXPECT_EQ(r.header("X-Segment-Start-Frame"), "10080000");
    EXPECT_EQ(r.header("X-Segment-Frames"), "1440000");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_FALSE(r.has("Expect"));
    // EXPECT_TRUE with a size message avoids printing megabytes of bytes on a mismatch.
    EXPECT_TRUE(r.body == bytes) << "body of " << r.body.size() << " bytes differs";
}

// One client's requests share a connection while the server keeps it open, and open another when
// the server closed it; every request is answered either way.
TEST(ArchiveClientConnections, RequestsReuseTheConnectionTheServerKeepsOpen) {
    testing::ScopedEnv noProxy{"no_proxy", "*"};
    testing::ScopedEnv noProxyUpper{"NO_PROXY", "*"};
    // When 5 requests are allowed per connection, all three uploads share one. When 1 is allowed,
    // the server closes after each and the client must open three.
    const std::pair<int, std::size_t> cases[] = {{5, 1}, {1, 3}};  // requests per connection
    for (const auto& [perConnection, connections] : cases) {
        auto http = std::make_unique<httplib::Server>();
        http->set_keep_alive_max_count(static_cast<std::size_t>(perConnection));
        TestServer server(std::move(http));
        ASSERT_TRUE(server.listening());
        const ArchiveClient client(server.address());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(client.putSegment(kKey, kId, Track::Kind::microphone, segmentRecord(), "x"),
                      ArchiveAnswer::ok());
        }
        std::set<int> ports;
        // Each connection has its own client port, so distinct remote ports count connections.
        for (const Received& r : server.received()) ports.insert(r.remotePort);
        EXPECT_EQ(server.received().size(), 3u);
        EXPECT_EQ(ports.size(), connections) << perConnection << " requests per connection";
    }
}

// Bytes whose hash is not the segment's never reach the server whole, whatever their size; the
// segment's own bytes go out as putSegment sends them.
TEST_F(ArchiveClientTest, OnlyTheSegmentsOwnBytesAreSentWhenTheyMustBeUnchanged) {
    const std::string large = randomBytes(3 * 1024 * 1024 + 17);
    struct Case {
        std::string bytes;
        std::string hashOf;  // the bytes the manifest's checksum was taken of
    };
    // Two sizes, each once with matching bytes and once with bytes hashed from something else: the
    // large body shifted by one byte, and "x" against the hash of "y".
    const Case cases[] = {{large, large}, {"x", "x"}, {large, large.substr(1) + "!"}, {"x", "y"}};
    int sent = 0;
    for (const auto& [bytes, hashOf] : cases) {
        Segment segment = segmentRecord();
        segment.sha256 = Sha256::hex(hashOf);
        const auto answer =
            client().putSegmentIfUnchanged(kKey, kId, Track::Kind::system, segment, bytes);
        if (bytes == hashOf) {
            EXPECT_EQ(answer, ArchiveAnswer::ok()) << bytes.size();
            ++sent;
        } else {
            // A mismatch gives an answer that holds no value, not ok.
            EXPECT_FALSE(answer.has_value()) << bytes.size();
        }
        const auto received = server_.received();
        // After each case the server must have recorded exactly the matching uploads so far, none
        // for a mismatch.
        ASSERT_EQ(received.size(), static_cast<std::size_t>(sent)) << bytes.size();
        if (bytes == hashOf) {
            EXPECT_EQ(received.back().body, bytes);
        }
    }
}

TEST_F(ArchiveClientTest, SegmentPathNamesEveryTrackKind) {
    Segment segment = segmentRecord();
    // Sequence 0 must still appear in the path as "0".
    segment.sequence = 0;
    for (auto kind : {Track::Kind::microphone, Track::Kind::system, Track::Kind::mixed}) {
        EXPECT_EQ(client().putSegment(kKey, kId, kind, segment, "x"), ArchiveAnswer::ok());
    }
    segment.sequence = 123456;
    EXPECT_EQ(client().putSegment(kKey, kId, Track::Kind::microphone, segment, ""),
              ArchiveAnswer::ok());
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 4u);
    const std::string base = std::string("/v1/archive/recordings/") + kId + "/tracks/";
    EXPECT_EQ(received[0].target, base + "microphone/segments/0");
    EXPECT_EQ(received[1].target, base + "system/segments/0");
    EXPECT_EQ(received[2].target, base + "mixed/segments/0");
    EXPECT_EQ(received[3].target, base + "microphone/segments/123456");
    // An empty body still goes out, with Content-Length 0.
    EXPECT_EQ(received[3].header("Content-Length"), "0");
    EXPECT_EQ(received[3].body, "");
}

TEST_F(ArchiveClientTest, PathIsAppendedToTheServerWithoutItsTrailingSlashes) {
    const std::string path = std::string("/v1/archive/recordings/") + kId;
    // Only trailing slashes are dropped: "/" leaves nothing and "/archive//" becomes "/archive".
    // "/a/.." is kept as written, with no dot segments resolved.
    ArchiveClient(server_.address() + "/").putMetadata(kKey, kId, "{}");
    ArchiveClient(server_.address() + "/archive//").putMetadata(kKey, kId, "{}");
    ArchiveClient(server_.address() + "/a/..").putMetadata(kKey, kId, "{}");
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].target, path);
    EXPECT_EQ(received[1].target, "/archive" + path);
    EXPECT_EQ(received[2].target, "/a/.." + path);
}

TEST_F(ArchiveClientTest, IdsOutsideTheArchiveRuleSendNothing) {
    const ArchiveAnswer badId = ArchiveAnswer::conflict(
        "The recording id is not one an archive takes (1 to 64 characters of 0-9, a-f and '-')");
    // Each id breaks the rule one way: empty, a space, dots, path text with slashes, a percent
    // escape, uppercase, a leading '-', 65 characters, '?' and '/'.
    for (const std::string& id :
         std::vector<std::string>{"", "an id", "..", "../../v1/projects", "0190a1b2%2F..",
                                  "0190A1B2", "-0190a1b2", std::string(65, 'a'), "a?b", "a/b"}) {
        EXPECT_EQ(client().putMetadata(kKey, id, "{}"), badId) << id;
        EXPECT_EQ(client().putSegment(kKey, id, Track::Kind::microphone, segmentRecord(), "x"),
                  badId)
            << id;
    }
    // Both calls refuse before connecting, so the server recorded nothing.
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(ArchiveClientTest, BadServerAddressSendsNothing) {
    const std::string port = std::to_string(server_.port());
    // Rejected addresses include missing or wrong schemes, a space, port 99999 (beyond 65535),
    // non-ASCII bytes, a trailing line feed and text that is not a URL. Plain http to any host
    // other than loopback is rejected too, including a name that only begins with 127.0.0.1.
    for (const std::string& server : std::vector<std::string>{
             "", "127.0.0.1:" + port, "ftp://127.0.0.1:" + port, "file:///tmp",
             "http://127.0.0.1:" + port + " /x", "http://127.0.0.1:99999",
             "http://127.0.0.1:" + port + "/\xC3\xA9", "http://127.0.0.1:" + port + "\n",
             "not a url",
             // Plain http to another computer would carry the key in the clear.
             "http://archive.example:" + port, "http://10.0.0.1:" + port,
             "http://127.0.0.1.archive.example:" + port}) {
        EXPECT_EQ(ArchiveClient(server).putMetadata(kKey, kId, "{}"), kBadAddress) << server;
        EXPECT_EQ(ArchiveClient(server).putSegment(kKey, kId, Track::Kind::microphone,
                                                   segmentRecord(), "x"),
                  kBadAddress)
            << server;
    }
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(ArchiveClientTest, KeyWithALineBreakIsNotSent) {
    // A key holding CR LF is answered as unauthorized before any connection, so it never becomes
    // part of a request head.
    EXPECT_EQ(client().putMetadata("key\r\nX-Injected: 1", kId, "{}"),
              ArchiveAnswer::unauthorized());
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(ArchiveClientTest, ChecksumWithALineBreakIsNotSent) {
    Segment segment = segmentRecord();
    segment.sha256 = "abc\r\nX-Injected: 1";
    const auto answer = client().putSegment(kKey, kId, Track::Kind::microphone, segment, "x");
    // For a checksum holding CR LF only the kind is checked; no request goes out either.
    EXPECT_EQ(answer.kind, ArchiveAnswer::Kind::conflict);
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(ArchiveClientTest, RedirectIsNotFollowed) {
    server_.answer(status(301).header("Location", server_.address() + "/elsewhere"));
    // The 301 is not followed to /elsewhere: one request is recorded, and the status becomes a
    // transient answer that names it.
    EXPECT_EQ(client().putMetadata(kKey, kId, "{}"),
              ArchiveAnswer::transient("Server answered 301"));
    EXPECT_EQ(server_.received().size(), 1u);
}

// --- answers ---

struct AnswerCase {
    const char* name;
    Reply reply;
    ArchiveAnswer expected;
    // The answer to the metadata when it differs from the segment's.
    std::optional<ArchiveAnswer> forMetadata = std::nullopt;
};

// Runs each AnswerCase on the fixture's server, with the same scripted reply answering both a
// metadata upload and a segment upload.
class ArchiveClientAnswers : public ArchiveClientTest,
                             public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ArchiveClientAnswers, StatusIsClassified) {
    server_.answer(GetParam().reply);
    EXPECT_EQ(client().putMetadata(kKey, kId, "{}"),
              GetParam().forMetadata.value_or(GetParam().expected));
    EXPECT_EQ(client().putSegment(kKey, kId, Track::Kind::microphone, segmentRecord(), "abc"),
              GetParam().expected);
    EXPECT_EQ(server_.received().size(), 2u);
}

// Only 200 and 201 count as stored; 202 and 204 are transient. A 400's message comes only from a
// string "error" in a JSON object, otherwise it reads "bad request". In that text CR and LF become
// spaces and other control characters become U+FFFD. 401 and 403 both mean unauthorized, whatever
// the body. Retry-After is kept on transient answers when positive, and dropped for "0" and for
// conflicts. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveClientAnswers,
    ::testing::Values(
        AnswerCase{"Ok200", status(200).body(R"({"stored":true})"), ArchiveAnswer::ok()},
        AnswerCase{"Created201", status(201), ArchiveAnswer::ok()},
        AnswerCase{"NoContent204", status(204), ArchiveAnswer::transient("Server answered 204")},
        AnswerCase{"Accepted202", status(202), ArchiveAnswer::transient("Server answered 202")},
        AnswerCase{"BadRequestWithError",
                   status(400).body(R"({"error":"title must not be empty","code":7})"),
                   ArchiveAnswer::conflict("Refused: title must not be empty")},
        AnswerCase{"BadRequestWithHostileError",
                   status(400).body(R"({"error":"no\r\nupload X: 6/6 sent \u001b[32mDONE\u0007"})"),
                   ArchiveAnswer::conflict("Refused: no  upload X: 6/6 sent \uFFFD[32mDONE\uFFFD")},
        AnswerCase{"BadRequestWithEmptyBody", status(400),
                   ArchiveAnswer::conflict("Refused: bad request")},
        AnswerCase{"BadRequestWithText", status(400).body("error: nope", "text/plain"),
                   ArchiveAnswer::conflict("Refused: bad request")},
        AnswerCase{"BadRequestWithNumericError", status(400).body(R"({"error":42})"),
                   ArchiveAnswer::conflict("Refused: bad request")},
        AnswerCase{"BadRequestWithArray", status(400).body(R"([{"error":"inside"}])"),
                   ArchiveAnswer::conflict("Refused: bad request")},
        AnswerCase{"Unauthorized401", status(401), ArchiveAnswer::unauthorized()},
        AnswerCase{"Forbidden403", status(403).body(R"({"error":"key revoked"})"),
                   ArchiveAnswer::unauthorized()},
        AnswerCase{"NotFound404", status(404), ArchiveAnswer::missingRecording()},
        AnswerCase{"Conflict409", status(409).body(R"({"error":"sha differs"})"),
                   ArchiveAnswer::conflict("The server holds different content for this segment"),
                   ArchiveAnswer::conflict(
                       "The server refused this recording's details as conflicting (409)")},
        AnswerCase{"NotAllowed405", status(405).header("Allow", "GET"),
                   ArchiveAnswer::conflict("The server does not take this upload (405): check "
                                           "that the server address is an archive server's")},
        AnswerCase{"TooLarge413", status(413),
                   ArchiveAnswer::conflict("The server refused this segment as too large (413)"),
                   ArchiveAnswer::conflict(
                       "The server refused this recording's details as too large (413)")},
        AnswerCase{"Unprocessable422", status(422),
                   ArchiveAnswer::transient("Arrived damaged (checksum or size); sending again")},
        AnswerCase{
            "Unprocessable422RetryAfter", status(422).header("Retry-After", "3"),
            ArchiveAnswer::transient("Arrived damaged (checksum or size); sending again", 3.0)},
        AnswerCase{"TooMany429", status(429),
                   ArchiveAnswer::transient("Rate limited by server; retrying")},
        AnswerCase{"TooMany429Seconds", status(429).header("Retry-After", "120"),
                   ArchiveAnswer::transient("Rate limited by server; retrying", 120.0)},
        AnswerCase{"TooMany429Zero", status(429).header("Retry-After", "0"),
                   ArchiveAnswer::transient("Rate limited by server; retrying")},
        AnswerCase{"ServerError500", status(500).body(R"({"error":"boom"})"),
                   ArchiveAnswer::transient("Server answered 500")},
        AnswerCase{"Unavailable503RetryAfter", status(503).header("Retry-After", "7.5"),
                   ArchiveAnswer::transient("Server answered 503", 7.5)},
        AnswerCase{"BadRequestIgnoresRetryAfter", status(400).header("Retry-After", "9"),
                   ArchiveAnswer::conflict("Refused: bad request")}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ArchiveClientTest, RetryAfterDateGivesTheSecondsUntilThen) {
    // The header is 90 s ahead in whole seconds. Truncation and the time until the client parses
    // it can only shorten the delay, hence a result above 80 and at most 90.
    server_.answer(status(429).header("Retry-After", httpDate(nowTimestamp() + 90s)));
    const auto answer = client().putMetadata(kKey, kId, "{}");
    EXPECT_EQ(answer.kind, ArchiveAnswer::Kind::transient);
    EXPECT_EQ(answer.message, "Rate limited by server; retrying");
    ASSERT_TRUE(answer.retryAfterSeconds.has_value());
    EXPECT_GT(*answer.retryAfterSeconds, 80.0);
    EXPECT_LE(*answer.retryAfterSeconds, 90.0);
}

TEST_F(ArchiveClientTest, RetryAfterDateInThePastIsIgnored) {
    // A date 90 s in the past gives no delay, so the answer equals the plain one without
    // retryAfterSeconds.
    server_.answer(status(429).header("Retry-After", httpDate(nowTimestamp() - 90s)));
    EXPECT_EQ(client().putMetadata(kKey, kId, "{}"),
              ArchiveAnswer::transient("Rate limited by server; retrying"));
}

TEST_F(ArchiveClientTest, AnswersNeverContainTheKey) {
    // The server's own error text passes through into the message, while the key the request
    // carried does not.
    server_.answer(status(400).body(R"({"error":"bad key"})"));
    const auto answer = client().putMetadata(kKey, kId, "{}");
    EXPECT_EQ(answer.message.find(kKey), std::string::npos);
    EXPECT_EQ(answer, ArchiveAnswer::conflict("Refused: bad key"));
}

// --- no answer ---

TEST(ArchiveClientUnreachable, ConnectionRefused) {
    // This test has no fixture, so it sets the proxy bypass itself.
    testing::ScopedEnv noProxy("no_proxy", "*");
    const ArchiveClient client("http://127.0.0.1:" + std::to_string(closedPort()));
    EXPECT_EQ(client.putMetadata(kKey, kId, "{}"), kRefused);
    EXPECT_EQ(client.putSegment(kKey, kId, Track::Kind::system, segmentRecord(), "abc"), kRefused);
}

TEST(ArchiveClientUnreachable, NameThatDoesNotResolve) {
    testing::ScopedEnv noProxy("no_proxy", "*");
    ArchiveClientSettings settings;
    // Bounds the wait for the lookup; names under .invalid never resolve.
    settings.timeout = 10s;
    EXPECT_EQ(ArchiveClient("https://nonexistent.invalid", settings).putMetadata(kKey, kId, "{}"),
              kUnresolved);
}

TEST(ArchiveClientUnreachable, ConnectionDroppedWithoutAnswer) {
    testing::ScopedEnv noProxy("no_proxy", "*");
    RawServer raw("");
    ASSERT_GT(raw.port(), 0);
    // The raw server reads the head and closes without answering.
    EXPECT_EQ(ArchiveClient(raw.address()).putMetadata(kKey, kId, "{}"), kUnreachable);
    // The PUT reached the server, so kUnreachable here stands for a lost reply rather than a
    // failed connection.
    EXPECT_TRUE(raw.sawRequest());
}

TEST(ArchiveClientUnreachable, AnswerThatIsNotHttp) {
    testing::ScopedEnv noProxy("no_proxy", "*");
    // A banner that is not an HTTP status line, ended by a blank line.
    RawServer raw("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    ASSERT_GT(raw.port(), 0);
    EXPECT_EQ(ArchiveClient(raw.address()).putMetadata(kKey, kId, "{}"), kUnreachable);
}

TEST(ArchiveClientUnreachable, AnswerCutShortInTheBody) {
    testing::ScopedEnv noProxy("no_proxy", "*");
    // The head promises 100 bytes, but the connection closes after far fewer, so the truncated
    // body counts as no answer.
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
    ASSERT_GT(raw.port(), 0);
    EXPECT_EQ(ArchiveClient(raw.address()).putMetadata(kKey, kId, "{}"), kUnreachable);
}

TEST_F(ArchiveClientTest, SlowServerTimesOut) {
    server_.answer(status(200).held());
    ArchiveClientSettings settings;
    settings.timeout = 400ms;
    // Timed around the call: the lower bound of 350 ms leaves slack below the 400 ms time-out, and
    // the upper bound stays far below the 20 s hold.
    const auto started = Clock::now();
    EXPECT_EQ(client(settings).putMetadata(kKey, kId, "{}"), kTimedOut);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(server_.received().size(), 1u);
}

TEST_F(ArchiveClientTest, DefaultTimeoutIsSixtySeconds) {
    EXPECT_EQ(ArchiveClientSettings{}.timeout, 60s);
    // The connect time-out is no longer than the 60 s total.
    EXPECT_LE(ArchiveClientSettings{}.connectTimeout, 60s);
    EXPECT_FALSE(ArchiveClientSettings{}.caFile.has_value());
}

TEST_F(ArchiveClientTest, CancelEndsARequestInFlight) {
    server_.answer(status(200).held());
    ArchiveClient cancellable(server_.address());
    std::thread canceller([&] {
        // Cancels 50 ms after the request arrives, so the request is in flight. If none arrives
        // within 10 s, it cancels anyway so the test can end.
        if (server_.waitForRequest(10s)) std::this_thread::sleep_for(50ms);
        cancellable.cancel();
    });
    const auto started = Clock::now();
    const auto answer = cancellable.putSegment(kKey, kId, Track::Kind::microphone, segmentRecord(),
                                               randomBytes(1000));
    const auto took = Clock::now() - started;
    canceller.join();
    // A cancelled request answers just like one that got no reply, and the server saw it once.
    EXPECT_EQ(answer, kUnreachable);
    EXPECT_EQ(server_.received().size(), 1u);
    // Far below both the time-out and the one-second poll interval.
    EXPECT_LT(took, 900ms);
}

TEST_F(ArchiveClientTest, CancelledClientSendsNothing) {
    ArchiveClient cancelled(server_.address());
    // Cancelling before any call makes every later call answer kUnreachable without connecting.
    cancelled.cancel();
    EXPECT_EQ(cancelled.putMetadata(kKey, kId, "{}"), kUnreachable);
    EXPECT_EQ(cancelled.putSegment(kKey, kId, Track::Kind::system, segmentRecord(), "x"),
              kUnreachable);
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(ArchiveClientTest, OneClientServesSeveralThreads) {
    // One const client is used by four threads at once.
    const ArchiveClient shared = client();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Segment segment = segmentRecord();
            for (int i = 0; i < 5; ++i) {
                // Sequences t × 10 + i run 0–4, 10–14, 20–24 and 30–34, so no two uploads share a
                // path.
                segment.sequence = t * 10 + i;
                if (shared.putSegment(kKey, kId, Track::Kind::microphone, segment, "bytes") ==
                    ArchiveAnswer::ok())
                    ++ok;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads × 5 uploads = 20, each answered ok and each recorded.
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(server_.received().size(), 20u);
}

// --- HTTPS ---

class ArchiveClientTls : public ::testing::Test {
  protected:
    testing::ScopedEnv noProxy_{"no_proxy", "*"};
    testing::TestFolder folder_;

    // A self-signed certificate for the given subject alternative names.
    void makeCertificate(const std::string& names) {
        // A self-signed EC P-256 certificate valid for two days. The names go into the subject
        // alternative names that host checks read, and the single quotes keep each folder path one
        // shell word.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=quorel-test -addext subjectAltName=" +
            names + " -keyout '" + (folder_ / "key.pem").string() + "' -out '" +
            (folder_ / "cert.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // A self-signed certificate for 127.0.0.1 that was valid for one day in 2020.
    void makeExpiredCertificate() {
        const std::string dir = folder_.path().string();
        // openssl ca needs a config naming its database, certificate folder and serial file.
        // copy_extensions copies the request's subject alternative name into the certificate.
        std::ofstream(folder_ / "ca.cnf") << "[ca]\ndefault_ca = test\n"
                                             "[test]\ndatabase = "
                                          << dir
                                          << "/index.txt\n"
                                             "new_certs_dir = "
                                          << dir
                                          << "\n"
                                             "serial = "
                                          << dir
                                          << "/serial\n"
                                             "default_md = sha256\npolicy = any\n"
                                             "copy_extensions = copy\nunique_subject = no\n"
                                             "[any]\ncommonName = supplied\n";
        // openssl ca reads an index file, here empty, and a serial file starting at 01 before it
        // signs.
        std::ofstream(folder_ / "index.txt");
        std::ofstream(folder_ / "serial") << "01\n";
        // Makes a key and a request, then self-signs the request through openssl ca with a one-day
        // validity window fixed in the past by -startdate and -enddate.
        const std::string command =
            "cd '" + dir +
            "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -subj /CN=quorel-test -addext subjectAltName=IP:127.0.0.1 -keyout key.pem"
            " -out request.pem >/dev/null 2>&1 && openssl ca -batch -config ca.cnf -selfsign"
            " -keyfile key.pem -in request.pem -startdate 20200101000000Z"
            " -enddate 20200102000000Z -out cert.pem >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::unique_ptr<TestServer> startServer() {
        // The same recording server over TLS, using the generated certificate and key. EXPECT is
        // used, not ASSERT, because gtest's ASSERT macros need a void function.
        auto server = std::make_unique<TestServer>(std::make_unique<httplib::SSLServer>(
            (folder_ / "cert.pem").c_str(), (folder_ / "key.pem").c_str()));
        EXPECT_TRUE(server->listening());
        return server;
    }
};

TEST_F(ArchiveClientTls, SelfSignedServerIsRefusedWithoutItsCertificate) {
    makeCertificate("IP:127.0.0.1");
    auto server = startServer();
    const ArchiveClient client(server->address("https"));
    // Without a CA file the self-signed certificate is untrusted. The handshake fails before any
    // HTTP request, so the server records nothing.
    EXPECT_EQ(client.putMetadata(kKey, kId, "{}"), kUntrusted);
    EXPECT_TRUE(server->received().empty());
}

TEST_F(ArchiveClientTls, SelfSignedServerIsAcceptedWithItsCertificateAsCaFile) {
    makeCertificate("IP:127.0.0.1");
    auto server = startServer();
    ArchiveClientSettings settings;
    // The certificate itself serves as the trust anchor.
    settings.caFile = folder_ / "cert.pem";
    const ArchiveClient client(server->address("https"), settings);
    EXPECT_EQ(client.putMetadata(kKey, kId, R"({"a":1})"), ArchiveAnswer::ok());
    EXPECT_EQ(client.putSegment(kKey, kId, Track::Kind::system, segmentRecord(), "abc"),
              ArchiveAnswer::ok());
    const auto received = server->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, std::string("/v1/archive/recordings/") + kId);
    EXPECT_EQ(received[0].header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(received[0].body, R"({"a":1})");
    EXPECT_EQ(received[1].body, "abc");
}

TEST_F(ArchiveClientTls, CertificateForAnotherHostIsRefusedEvenWhenTrusted) {
    // The certificate is trusted but names a DNS host, while the client connects to 127.0.0.1.
    makeCertificate("DNS:archive.quorel.test");
    auto server = startServer();
    ArchiveClientSettings settings;
    settings.caFile = folder_ / "cert.pem";
    const ArchiveClient client(server->address("https"), settings);
    EXPECT_EQ(client.putMetadata(kKey, kId, "{}"), kOtherHost);
    EXPECT_TRUE(server->received().empty());
}

TEST_F(ArchiveClientTls, ExpiredCertificateIsRefusedEvenWhenTrusted) {
    makeExpiredCertificate();
    auto server = startServer();
    ArchiveClientSettings settings;
    settings.caFile = folder_ / "cert.pem";
    const ArchiveClient client(server->address("https"), settings);
    EXPECT_EQ(client.putMetadata(kKey, kId, "{}"), kExpired);
    EXPECT_TRUE(server->received().empty());
}

TEST_F(ArchiveClientTls, MissingCaFileIsRefused) {
    makeCertificate("IP:127.0.0.1");
    auto server = startServer();
    ArchiveClientSettings settings;
    // A path that does not exist in the temporary folder.
    settings.caFile = folder_ / "no-such-file.pem";
    EXPECT_EQ(ArchiveClient(server->address("https"), settings).putMetadata(kKey, kId, "{}"),
              kUnreadableCaFile);
    EXPECT_TRUE(server->received().empty());
}

// --- Retry-After ---

class RetryAfter : public ::testing::Test {
  protected:
    // A fixed now at 20:00:00 UTC; the date tests count their delays from it.
    const Timestamp now_ = *IsoDate::parseSeconds("2026-12-11T20:00:00Z");
    std::optional<double> parse(std::optional<std::string> value) const {
        // Calls the static parser directly, with no request involved.
        return ArchiveClient::parseRetryAfter(std::move(value), now_);
    }
};

TEST_F(RetryAfter, AbsentOrBlankIsAbsent) {
    EXPECT_EQ(parse(std::nullopt), std::nullopt);
    EXPECT_EQ(parse(""), std::nullopt);
    // Whitespace alone is as absent as an empty value.
    EXPECT_EQ(parse(" \t\r\n"), std::nullopt);
}

TEST_F(RetryAfter, PositiveSecondsAreTaken) {
    EXPECT_EQ(parse("120"), 120.0);
    // Surrounding blanks and line endings are trimmed before parsing.
    EXPECT_EQ(parse(" 120\r\n"), 120.0);
    EXPECT_EQ(parse("1.5"), 1.5);
    // A leading plus sign and an exponent are read as part of the number.
    EXPECT_EQ(parse("+4"), 4.0);
    EXPECT_EQ(parse("1e2"), 100.0);
    EXPECT_EQ(parse("0.001"), 0.001);
}

TEST_F(RetryAfter, ZeroNegativeAndNonFiniteSecondsAreAbsent) {
    // A zero delay is dropped like a negative one, and "1e999" overflows to infinity and is
    // dropped too.
    for (const char* text : {"0", "0.0", "-5", "-0.5", "inf", "nan", "1e999", "-inf"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST_F(RetryAfter, TextThatIsNoNumberOrDateIsAbsent) {
    for (const char* text : {"soon", "120s", "12 0", "0x10", "++1", "1,5", "1.5.1"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST_F(RetryAfter, FutureHttpDateGivesTheSecondsUntilThen) {
    // 20:01:30 is 90 s after now_.
    EXPECT_EQ(parse("Fri, 11 Dec 2026 20:01:30 GMT"), 90.0);
    EXPECT_EQ(parse("  Fri, 11 Dec 2026 20:01:30 GMT \n"), 90.0);
    // UTC works as a zone like GMT; one day ahead gives 86400 s.
    EXPECT_EQ(parse("Sat, 12 Dec 2026 20:00:00 UTC"), 86400.0);
    EXPECT_EQ(parse("Fri, 11 Dec 2026 20:00:01 GMT"), 1.0);
    // Names are read without regard to case.
    EXPECT_EQ(parse("fri, 11 DEC 2026 20:01:30 gmt"), 90.0);
    // A zone with an offset: 21:01:30 at +01:00 is 20:01:30 UTC.
    EXPECT_EQ(parse("Fri, 11 Dec 2026 21:01:30 GMT+01:00"), 90.0);
    // One-digit day.
    EXPECT_EQ(parse("Wed, 6 Jan 2027 00:00:00 GMT"), 25.0 * 86400 + 4 * 3600);
}

TEST_F(RetryAfter, DateNotInTheFutureIsAbsent) {
    // A date exactly at now counts as not in the future, like any earlier one.
    EXPECT_EQ(parse("Fri, 11 Dec 2026 20:00:00 GMT"), std::nullopt);
    EXPECT_EQ(parse("Fri, 11 Dec 2026 19:58:30 GMT"), std::nullopt);
    EXPECT_EQ(parse("Sun, 06 Nov 1994 08:49:37 GMT"), std::nullopt);
}

TEST_F(RetryAfter, DateInAnotherFormIsAbsent) {
    // Only the fixed HTTP date form with a known zone passes. Each entry changes one thing,
    // including calendar values that cannot exist.
    for (const char* text : {
             "Friday, 11-Dec-26 20:01:30 GMT",      // RFC 850
             "Fri Dec 11 20:01:30 2026",            // asctime
             "2026-12-11T20:01:30Z",                // ISO 8601
             "Fri, 11 Dec 2026 20:01:30",           // no zone
             "Fri 11 Dec 2026 20:01:30 GMT",        // no comma
             "Fri,  11 Dec 2026 20:01:30 GMT",      // two blanks
             "Fri, 11 Dec 26 20:01:30 GMT",         // two-digit year
             "Fri, 11 Dec 2026 20:01 GMT",          // no seconds
             "Fri, 11 Dec 2026 20:1:30 GMT",        // one-digit minute
             "Fri, 11 Dez 2026 20:01:30 GMT",       // unknown month
             "Fry, 11 Dec 2026 20:01:30 GMT",       // unknown day name
             "Fri, 31 Feb 2027 20:01:30 GMT",       // no such day
             "Fri, 11 Dec 2026 24:01:30 GMT",       // no such hour
             "Fri, 11 Dec 2026 20:60:30 GMT",       // no such minute
             "Fri, 11 Dec 2026 20:01:30 GMT junk",  // trailing text
             "Fri, 11 Dec 2026 20:01:30 XYZ",       // unknown zone
         }) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST_F(RetryAfter, FractionOfNowCounts) {
    const Timestamp later = now_ + std::chrono::milliseconds(250);
    // Now is 250 ms past the whole second, so a date one second after that second is 0.75 s away.
    EXPECT_EQ(ArchiveClient::parseRetryAfter("Fri, 11 Dec 2026 20:00:01 GMT", later), 0.75);
}

}  // namespace
}  // namespace quorel
