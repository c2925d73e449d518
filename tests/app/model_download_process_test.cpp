// --download-model as a process: only failing downloads, against a loopback server; the real
// models are never fetched in tests.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/quorel_run.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::QuorelRun;
using testing::TestFolder;

// Starts the built program with --download-model, pointing the XDG folders into a temporary folder
// and QUOREL_MODEL_BASE_URL at a loopback address. No real model host is contacted.
class ModelDownloadProcessTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path dataHome = folder / "data";
    // Gives each started process its own name, "run1", "run2" and so on.
    int runs = 0;

    std::unique_ptr<QuorelRun> start(const std::string& model, const std::string& base) {
        return std::make_unique<QuorelRun>(
            folder, std::vector<std::string>{"--download-model", model},
            "run" + std::to_string(++runs),
            std::vector<std::string>{"XDG_DATA_HOME=" + dataHome.string(),
                                     "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                     "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                                     "QUOREL_MODEL_BASE_URL=" + base, "no_proxy=*"});
    }
    // Returns the file names in the models folder, or an empty list when the folder does not
    // exist. Tests use it to show a failed download leaves no file, partial or otherwise.
    std::vector<std::string> modelsFolder() const {
        std::vector<std::string> names;
        const auto folder = dataHome / "Quorel" / "Models";
        if (!std::filesystem::exists(folder)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(ModelDownloadProcessTest, UnreachableServerFailsOnOneLine) {
    // The error detail after the colon depends on the system, so only the prefix and suffix are
    // checked. The single newline shows no progress line was printed before the failure.
    auto run = start("small", "http://127.0.0.1:9/resolve/main/");
    EXPECT_EQ(run->exitCode(), 1) << run->err();
    const std::string out = run->out();
    EXPECT_TRUE(out.starts_with("✗ The model download failed: ")) << out;
    EXPECT_TRUE(out.ends_with(".\n")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(modelsFolder().empty());
}

TEST_F(ModelDownloadProcessTest, MissingFileFailsWithItsStatus) {
    httplib::Server server;
    std::vector<std::string> paths;
    std::mutex mutex;
    // The handler runs on the server thread, so each requested path is recorded under the mutex
    // before the test reads it; every request gets a 404.
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
        response.status = 404;
        response.set_content("Entry not found", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/resolve/main/";

    // Each model name maps to a fixed file name that the program appends to the base URL. The last
    // recorded path proves that mapping for both names.
    for (const auto& [model, file] :
         {std::pair{"turbo", "ggml-large-v3-turbo-q5_0.bin"}, {"small", "ggml-small-q5_1.bin"}}) {
        auto run = start(model, base);
        EXPECT_EQ(run->exitCode(), 1) << run->err();
        EXPECT_EQ(run->out(), "✗ The model download failed (HTTP 404).\n");
        EXPECT_TRUE(modelsFolder().empty());
        std::lock_guard lock(mutex);
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.back(), std::string("/resolve/main/") + file);
    }
    // Stopping first lets listen_after_bind return, so the join can finish.
    server.stop();
    thread.join();
}

}  // namespace
}  // namespace quorel
