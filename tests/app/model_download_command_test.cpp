/*
 * Runs ModelDownloadCommand::run end to end against a loopback HTTP server that serves generated
 * bytes. Each test builds a ModelStore over a temporary home folder, a two-entry catalog and the
 * server's base URL, then runs the command into a string stream. It then checks the printed text,
 * the exit code and the installed file. The boolean passed to run picks plain line output or the
 * terminal redraw form. The digest given to store() decides whether verification passes.
 */
#include "app/model_download_command.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>
#include <thread>

#include "archive_http/model_download_client.h"
#include "core/util/sha256.h"
#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

// Appends numbered "layer" entries until the text reaches 200 * 1024 = 204800 bytes (it may run
// slightly over). The progress text shows that size as 0.2 MB, which the expected lines depend on.
std::string modelBytes() {
    std::string bytes;
    for (int i = 0; bytes.size() < 200 * 1024; ++i) bytes += "layer " + std::to_string(i) + ";";
    return bytes;
}

// Serves the made-up model under "/m/" on a loopback port.
class ModelFileServer {
  public:
    // The route is registered before binding, and bind_to_any_port returns the port it picked.
    // Listening then runs on its own thread, and is_running is polled up to 500 times 2 ms (about
    // 1 s) so the first request does not race the server's start. If the server never comes up,
    // the constructor returns anyway.
    explicit ModelFileServer(std::string bytes) : bytes_(std::move(bytes)) {
        server_.Get("/m/small.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(bytes_, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(2ms);
    }
    // stop() has to come before join(): listen_after_bind only returns once the server is stopped,
    // so joining first would block forever.
    ~ModelFileServer() {
        server_.stop();
        thread_.join();
    }
    // The base ends in "/m/", so appending the catalog name "small.bin" reaches the only
    // registered route.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m/"; }

  private:
    std::string bytes_;
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

// std::getline yields no empty element after a trailing newline, so back() is the last printed
// line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Members are built in declaration order, so bytes_ exists before server_ copies it, and the
// server is up before any test calls store().
class ModelDownloadCommandTest : public ::testing::Test {
  protected:
    testing::ScopedEnv noProxy_{"no_proxy", "*"};
    testing::TestFolder home_;
    const std::string bytes_ = modelBytes();
    ModelFileServer server_{bytes_};
    ModelDownloadClient client_;

    // Only small.bin is served; the turbo entry (size 1, digest of "t") is never requested by
    // these tests. The digest argument lets a test supply the right or a wrong checksum for
    // small.bin.
    ModelStore store(const std::string& digest) {
        return ModelStore(
            home_.path(),
            ModelCatalog({"turbo.bin", 1, Sha256::hex("t")}, {"small.bin", bytes_.size(), digest}),
            client_, server_.base());
    }
    std::filesystem::path installed() const {
        return home_.path() / "Quorel" / "Models" / "small.bin";
    }
};

TEST_F(ModelDownloadCommandTest, PlainOutputShowsStepsAndTheResult) {
    auto good = store(Sha256::hex(bytes_));
    std::ostringstream out;
    // false selects plain output, where 0 means the model ended up installed.
    EXPECT_EQ(ModelDownloadCommand::run(good, VoiceModel::small, out, false), 0);
    const auto printed = lines(out.str());
    ASSERT_GE(printed.size(), 3u) << out.str();
    EXPECT_EQ(printed.front(), "small.bin: 0% (0.0 of 0.2 MB)");
    EXPECT_EQ(printed[printed.size() - 2], "small.bin: 100% (0.2 of 0.2 MB)");
    EXPECT_EQ(printed.back(), "✓ small.bin downloaded and verified");
    // The upper bound shows progress lines are throttled to steps rather than printed per received
    // chunk.
    EXPECT_LE(printed.size(), 13u);
    EXPECT_EQ(testing::readFile(installed()), bytes_);
}

TEST_F(ModelDownloadCommandTest, TerminalOutputRedrawsOneLine) {
    auto good = store(Sha256::hex(bytes_));
    std::ostringstream out;
    EXPECT_EQ(ModelDownloadCommand::run(good, VoiceModel::small, out, true), 0);
    const std::string text = out.str();
    EXPECT_TRUE(text.starts_with("\r[")) << text;
    // Exactly one line end before the result: the bar stays on one line.
    EXPECT_NE(text.find("] 100%  0.2/0.2 MB"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\x1b[K\n✓ small.bin downloaded and verified\n")) << text;
    // Two newlines in total: one that closes the redrawn bar and one after the result line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(ModelDownloadCommandTest, ExitCodeSaysWhetherTheModelIsInstalled) {
    // The digest of unrelated text cannot match the served bytes, so verification fails and
    // nothing may be left at the install path.
    auto wrong = store(Sha256::hex("something else"));
    std::ostringstream out;
    EXPECT_EQ(ModelDownloadCommand::run(wrong, VoiceModel::small, out, false), 1);
    EXPECT_TRUE(
        out.str().ends_with("\n✗ The downloaded model did not match its checksum. Try again.\n"))
        << out.str();
    EXPECT_FALSE(std::filesystem::exists(installed()));

    // A failed download beside an installed file still leaves the model installed.
    testing::writeFile(installed(), std::string(bytes_.size(), 'x'));
    std::ostringstream again;
    EXPECT_EQ(ModelDownloadCommand::run(wrong, VoiceModel::small, again, false), 0);
    EXPECT_TRUE(
        again.str().ends_with("✗ The downloaded model did not match its checksum. Try again.\n"));
    EXPECT_EQ(testing::readFile(installed()), std::string(bytes_.size(), 'x'));
}

}  // namespace
}  // namespace quorel
