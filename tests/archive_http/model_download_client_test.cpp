/*
 * Tests the model download client against an httplib server on loopback, over plain HTTP and over
 * TLS. ModelServer registers handlers for whole files, a body cut off halfway, slowly paced
 * chunked bodies, error statuses and a redirect. It records each request's Range header under a
 * mutex, so tests can check exactly what the client asked for. RecordingSink keeps every head
 * passed to begin and joins the written pieces. The last test drives ModelStore through the client
 * to check that a half-downloaded file is resumed with a range request and then installed.
 */
#include "archive_http/model_download_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/models/model_store.h"
#include "core/util/sha256.h"
#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

// A made-up model file, large enough to arrive in many pieces.
std::string modelBytes() {
    std::string bytes;
    // Appends "weights N;" until the text reaches 300 KiB. For example, i = 0 adds the 10 bytes
    // "weights 0;". The result ends a few bytes past 307200, so half of it is well over 100 KiB.
    for (int i = 0; bytes.size() < 300 * 1024; ++i) bytes += "weights " + std::to_string(i) + ";";
    return bytes;
}

// What a transfer gave the sink.
class RecordingSink : public ModelDownloadSink {
  public:
    std::vector<ModelDownloadResponse> heads;
    std::string body;
    std::size_t pieces = 0;
    // When false, begin turns down the response, and the error-status test expects no body bytes
    // to follow.
    bool acceptHead = true;

    bool begin(const ModelDownloadResponse& response) override {
        heads.push_back(response);
        // The return value tells the client whether to go on to the body.
        return acceptHead;
    }
    bool write(std::string_view bytes) override {
        body.append(bytes);
        ++pieces;
        return true;
    }
};

// A loopback HTTP(S) server for model files: "/models/<name>" serves the file (with range
// support), "/drop/<name>" sends the first half of it and closes the connection, other paths
// answer as their handlers say. Records the Range header of every request.
class ModelServer {
  public:
    explicit ModelServer(std::unique_ptr<httplib::Server> server, std::string file)
        : server_(std::move(server)), file_(std::move(file)) {
        // Serves the whole file as fixed content; the range test expects a 206 answer starting at
        // the requested offset from this same handler.
        server_->Get("/models/.*",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         record(request);
                         response.set_content(file_, "application/octet-stream");
                     });
        server_->Get("/drop/.*",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         record(request);
                         response.set_content_provider(
                             file_.size(), "application/octet-stream",
                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call (offset 0) writes the first half of the file.
                                 // The next call comes at offset size/2 and returns false, which
                                 // ends the response short of the declared file_.size(), so the
                                 // client sees the connection end mid-body.
                                 if (offset >= file_.size() / 2) return false;
                                 sink.write(file_.data(), file_.size() / 2);
                                 return true;
                             });
                     });
        // "/drip/<rate>" sends the file's bytes at <rate> bytes a second, for at most 10 s.
        server_->Get("/drip/.*",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         record(request);
                         // "/drip/" is six characters, so substr(6) is the rate, e.g.
                         // "/drip/20000" gives 20000.
                         const std::size_t rate = std::stoul(request.path.substr(6));
                         response.set_chunked_content_provider(
                             "application/octet-stream",
                             [this, rate](std::size_t offset, httplib::DataSink& sink) {
                                 // Stops after 10 × rate bytes. Each call sleeps 100 ms and writes
                                 // rate/10 bytes, at least 1. At rate 20000 that is 2000 bytes per
                                 // call, so ending takes the full 10 s. At rate 2 it is 1 byte per
                                 // call, which stops after 20 bytes, about 2 s. The offset % 1000
                                 // start keeps every read inside the file.
                                 if (offset >= 10 * rate) return false;
                                 std::this_thread::sleep_for(100ms);
                                 return sink.write(file_.data() + offset % 1000,
                                                   std::max<std::size_t>(1, rate / 10));
                             });
                     });
        server_->Get("/missing",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         record(request);
                         response.status = 404;
                         response.set_content("Entry not found", "text/plain");
                     });
        server_->Get("/gone", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = 410;
        });
        server_->Get("/to-plain-http",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         record(request);
                         // Redirects to plain http on this same server; the client is expected to
                         // fail before passing any head to the sink.
                         response.set_redirect(address("http") + "/models/x.bin");
                     });
        // bind_to_any_port returns the chosen port, or -1 on failure, which listening() reports as
        // false.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits at most 500 × 2 ms = 1 s for the listening thread to start before tests send
        // requests.
        for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(2ms);
    }
    ~ModelServer() {
        // stop must come before join; otherwise listen_after_bind never returns and join blocks.
        server_->stop();
        thread_.join();
    }

    bool listening() const { return port_ > 0 && server_->is_running(); }
    std::string address(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    // Returns a copy under the lock, because handlers call record on the server's own threads.
    std::vector<std::string> ranges() const {
        std::lock_guard lock(mutex_);
        return ranges_;
    }

  private:
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        // A request with no Range header records an empty string, so a plain full fetch shows up
        // as "".
        ranges_.push_back(request.get_header_value("Range"));
    }

    std::unique_ptr<httplib::Server> server_;
    std::string file_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> ranges_;
};

class ModelDownloadClientTest : public ::testing::Test {
  protected:
    // Declared first, so no_proxy is in effect before the server and client members below are
    // built.
    testing::ScopedEnv noProxy_{"no_proxy", "*"};
    testing::TestFolder folder_;
    const std::string file_ = modelBytes();
    // Must follow file_ in declaration order, since it is built from file_.
    ModelServer server_{std::make_unique<httplib::Server>(), file_};
    ModelDownloadClient client_;

    ModelDownloadTransport::Request request(const std::string& path, std::uint64_t from = 0) {
        // A from of 0 asks for the whole file.
        return {server_.address("http") + path, from};
    }
};

TEST_F(ModelDownloadClientTest, StreamsTheWholeFileIntoTheSink) {
    ASSERT_TRUE(server_.listening());
    RecordingSink sink;
    EXPECT_EQ(client_.fetch(request("/models/small.bin"), sink, {}), std::nullopt);
    ASSERT_EQ(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].status, 200);
    EXPECT_EQ(sink.heads[0].bodyLength, file_.size());
    EXPECT_EQ(sink.heads[0].rangeStart, std::nullopt);
    EXPECT_EQ(sink.body, file_);
    // More than one write shows the body is streamed in pieces rather than handed over at once.
    EXPECT_GT(sink.pieces, 1u);
    // Exactly one request, and it carries no Range header.
    EXPECT_EQ(server_.ranges(), std::vector<std::string>{""});
}

TEST_F(ModelDownloadClientTest, AsksForTheRestWithARange) {
    RecordingSink sink;
    EXPECT_EQ(client_.fetch(request("/models/small.bin", 1000), sink, {}), std::nullopt);
    ASSERT_EQ(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].status, 206);
    EXPECT_EQ(sink.heads[0].bodyLength, file_.size() - 1000);
    EXPECT_EQ(sink.heads[0].rangeStart, 1000u);
    EXPECT_EQ(sink.body, file_.substr(1000));
    // The range is open-ended, from byte 1000 to the end.
    EXPECT_EQ(server_.ranges(), std::vector<std::string>{"bytes=1000-"});
}

TEST_F(ModelDownloadClientTest, ErrorStatusGoesToTheSinkWithoutItsBody) {
    for (const auto& [path, status] : {std::pair{"/missing", 404L}, std::pair{"/gone", 410L}}) {
        SCOPED_TRACE(path);
        RecordingSink sink;
        sink.acceptHead = false;
        EXPECT_EQ(client_.fetch(request(path), sink, {}), std::nullopt);
        ASSERT_EQ(sink.heads.size(), 1u);
        EXPECT_EQ(sink.heads[0].status, status);
        EXPECT_EQ(sink.body, "");
    }
}

TEST_F(ModelDownloadClientTest, FailuresAreReportedAsText) {
    struct Case {
        const char* name;
        std::string address;
        std::size_t heads;
    };
    const std::vector<Case> cases = {
        {"connection dropped mid-body", server_.address("http") + "/drop/small.bin", 1},
        {"nobody listening", "http://127.0.0.1:9/models/small.bin", 0},
        {"redirect to plain http", server_.address("http") + "/to-plain-http", 0},
        {"not an http address", "file:///etc/passwd", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const auto failure = client_.fetch({c.address, 0}, sink, {});
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->starts_with("The model download failed: ")) << *failure;
        // Only the dropped connection gets as far as a head, and the sink then holds exactly the
        // half that was sent.
        EXPECT_EQ(sink.heads.size(), c.heads);
        if (c.heads > 0) {
            EXPECT_EQ(sink.body, file_.substr(0, file_.size() / 2));
        }
    }
}

// A server that drips its answer, slowly or just fast enough, can't keep a download going for
// ever; a plain http:// address elsewhere than this computer is refused before any connection.
TEST_F(ModelDownloadClientTest, SlowOrEndlessTransfersAndPlainHttpElsewhereAreRefused) {
    // A 1 s stall limit with a 1000 bytes-a-second floor catches the slow drip. The 3 s total
    // limit catches the fast drip that would otherwise run for 10 s.
    ModelDownloadClient::Settings settings;
    settings.stallTimeout = 1s;
    settings.minimumRate = 1000;
    settings.totalTimeout = 3s;
    ModelDownloadClient client(settings);
    struct Case {
        const char* name;
        std::string address;
        std::chrono::milliseconds within;
    };
    const std::vector<Case> cases = {
        {"2 bytes a second", server_.address("http") + "/drip/2", 2500ms},
        {"fast enough but never ending", server_.address("http") + "/drip/20000", 4500ms},
        {"plain http to another computer", "http://quorel-models.invalid/models/small.bin", 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const auto start = std::chrono::steady_clock::now();
        const auto failure = client.fetch({c.address, 0}, sink, {});
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->starts_with("The model download failed: ")) << *failure;
        EXPECT_LE(took, c.within);
    }
    RecordingSink sink;
    EXPECT_EQ(
        client.fetch(
            {"http://localhost:" + server_.address("http").substr(17) + "/models/small.bin", 0},
            sink, {}),
        std::nullopt)
        << "localhost is this computer";
    EXPECT_EQ(sink.body, file_);
}

TEST_F(ModelDownloadClientTest, CancelledBeforeStartSendsNothing) {
    std::stop_source stop;
    stop.request_stop();
    RecordingSink sink;
    EXPECT_EQ(client_.fetch(request("/models/small.bin"), sink, stop.get_token()),
              "The model download was cancelled.");
    // No request reached the server at all.
    EXPECT_TRUE(server_.ranges().empty());
}

// --- HTTPS ---

class ModelDownloadClientTls : public ::testing::Test {
  protected:
    testing::ScopedEnv noProxy_{"no_proxy", "*"};
    testing::TestFolder folder_;
    const std::string file_ = modelBytes();

    void SetUp() override {
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=quorel-test -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            (folder_ / "key.pem").string() + "' -out '" + (folder_ / "cert.pem").string() +
            "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        server_ = std::make_unique<ModelServer>(
            std::make_unique<httplib::SSLServer>((folder_ / "cert.pem").c_str(),
                                                 (folder_ / "key.pem").c_str()),
            file_);
        // An assertion failure in SetUp stops the test before its body runs.
        ASSERT_TRUE(server_->listening());
    }

    std::unique_ptr<ModelServer> server_;
};

TEST_F(ModelDownloadClientTls, UnknownCertificateIsRefused) {
    // A default client does not trust the self-signed certificate. The handshake fails before any
    // HTTP request, so no head reaches the sink and the server records nothing.
    ModelDownloadClient client;
    RecordingSink sink;
    const auto failure =
        client.fetch({server_->address("https") + "/models/small.bin", 0}, sink, {});
    ASSERT_TRUE(failure);
    EXPECT_TRUE(sink.heads.empty());
    EXPECT_TRUE(server_->ranges().empty());
}

// The model store over this transport: an interrupted download keeps its first half, the next
// run fetches only the rest, and the verified file is installed.
TEST_F(ModelDownloadClientTls, ModelStoreResumesAndInstallsOverHttps) {
    // This client is given the generated certificate and so accepts the server.
    ModelDownloadClient client({folder_ / "cert.pem"});
    // The size and hash match the served bytes, so the store's check of the finished file passes.
    const ModelFile small{"small.bin", file_.size(), Sha256::hex(file_)};
    const ModelCatalog catalog({"turbo.bin", 1, Sha256::hex("t")}, small);
    const auto home = folder_ / "home";

    // With "/drop/" as the base, the store's request hits the handler that sends only half the
    // file.
    ModelStore interrupted(home, catalog, client, server_->address("https") + "/drop/");
    const auto failure = interrupted.download(VoiceModel::small, nullptr);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ModelStoreFailure::Kind::transport) << failure->description();
    // The received half is kept in small.bin.part beside the final file name.
    const auto part = home / "Quorel" / "Models" / "small.bin.part";
    EXPECT_EQ(testing::readFile(part), file_.substr(0, file_.size() / 2));
    EXPECT_FALSE(interrupted.isInstalled(VoiceModel::small));

    ModelStore store(home, catalog, client, server_->address("https") + "/models/");
    std::vector<ModelDownloadProgress> reports;
    EXPECT_EQ(store.download(VoiceModel::small,
                             [&](const ModelDownloadProgress& p) { reports.push_back(p); }),
              std::nullopt);
    EXPECT_TRUE(store.isInstalled(VoiceModel::small));
    EXPECT_EQ(testing::readFile(home / "Quorel" / "Models" / "small.bin"), file_);
    EXPECT_FALSE(std::filesystem::exists(part));
    // The first run sent no range; the second asked only from the kept half onward.
    EXPECT_EQ(server_->ranges(),
              (std::vector<std::string>{"", "bytes=" + std::to_string(file_.size() / 2) + "-"}));
    ASSERT_FALSE(reports.empty());
    // The first report already counts the half kept from the earlier run.
    EXPECT_EQ(reports.front(), (ModelDownloadProgress{file_.size() / 2, file_.size()}));
    EXPECT_EQ(reports.back(), (ModelDownloadProgress{file_.size(), file_.size()}));
}

}  // namespace
}  // namespace quorel
