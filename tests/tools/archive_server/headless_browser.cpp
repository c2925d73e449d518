#include "tools/archive_server/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace quorel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kCommandTimeout = 15s;
constexpr auto kCloseTimeout = 5s;

// A descriptor at 10 or above, close-on-exec, so that placing it at 3 and 4 in the child can never
// collide with the descriptor it is copied from.
int highDescriptor(int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// MSG_NOSIGNAL: a browser that has gone makes this fail instead of killing the test with SIGPIPE.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::vector<std::string> browserArguments(const std::string& binary,
                                          const std::filesystem::path& profile) {
    return {
        binary,
        "--headless",
        // Root has no user namespaces for the sandbox; the pages under test are the tests' own.
        "--no-sandbox",
        "--disable-gpu",
        // The network is closed: no connections of the browser's own.
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--disable-default-apps",
        "--disable-extensions",
        "--no-first-run",
        "--no-default-browser-check",
        "--password-store=basic",
        "--no-proxy-server",
        "--user-data-dir=" + profile.string(),
        // Playback starts from the test's click without a real user gesture, and runs on a fake
        // output instead of a sound card or sound server.
        "--autoplay-policy=no-user-gesture-required",
        "--disable-audio-output",
        "--remote-debugging-pipe",
        "about:blank",
    };
}

}  // namespace

BrowserCheck checkBrowser() {
    BrowserCheck check;
    const char* required = std::getenv(kBrowserRequiredVariable);
    check.required = required && std::string(required) == "required";
    const char* chosen = std::getenv("QUOREL_CHROMIUM");
    check.binary = chosen && *chosen ? chosen : "/usr/bin/chromium";
    check.available = ::access(check.binary.c_str(), X_OK) == 0;
    if (!check.available) {
        check.message =
            "no Chromium at " + check.binary +
            ": run scripts/install-deps.sh (Debian package chromium) or set QUOREL_CHROMIUM";
    }
    return check;
}

HeadlessBrowser::HeadlessBrowser(const std::filesystem::path& folder, const std::string& binary)
    : folder_(folder) {
    std::filesystem::create_directories(folder_ / "home");
    // One connected socket pair carries both directions: the browser's end is its descriptor 3
    // (commands) and 4 (answers) alike.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        ADD_FAILURE() << "no socket pair for the browser";
        return;
    }
    const int browserEnd = highDescriptor(ends[1]);
    channel_ = ends[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "browser.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "browser.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, browserEnd, 3);
    posix_spawn_file_actions_adddup2(&actions, browserEnd, 4);

    // A clean signal state, and a process group of its own so that its helper processes end
    // with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // Everything the browser writes stays in the test's folder, and it talks to no session bus
    // (where a test keyring or the desktop's services may be).
    const std::string home = (folder_ / "home").string();
    std::vector<std::string> environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                            "XDG_CACHE_HOME=" + home + "/.cache",
                                            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& own : environment) replaced = replaced || own.rfind(name, 0) == 0;
        if (!replaced) environment.push_back(text);
    }
    std::vector<std::string> arguments = browserArguments(binary, folder_ / "profile");
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(browserEnd);
    if (pid_ < 0) {
        ADD_FAILURE() << "could not start " << binary;
        return;
    }

    const json target = command("Target.createTarget", {{"url", "about:blank"}}, true);
    if (!target.contains("targetId")) return;
    const json attached = command("Target.attachToTarget",
                                  {{"targetId", target["targetId"]}, {"flatten", true}}, true);
    session_ = attached.value("sessionId", "");
    if (session_.empty()) ADD_FAILURE() << "could not attach to the browser's page\n" << log();
}

HeadlessBrowser::~HeadlessBrowser() {
    if (pid_ > 0) {
        send({{"method", "Browser.close"}}, 2s);
        const auto deadline = Clock::now() + kCloseTimeout;
        int status = 0;
        bool reaped = false;
        while (!(reaped = ::waitpid(pid_, &status, WNOHANG) == pid_) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        // Whatever is left of the browser's processes (or all of them, if it did not close).
        ::kill(-pid_, SIGKILL);
        if (!reaped) ::waitpid(pid_, &status, 0);
    }
    if (channel_ >= 0) ::close(channel_);
}

std::optional<json> HeadlessBrowser::send(json message, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const int id = ++nextId_;
    message["id"] = id;
    if (!message.contains("params")) message["params"] = json::object();
    if (!writeAll(channel_, message.dump() + std::string(1, '\0'))) return std::nullopt;

    const auto deadline = Clock::now() + limit;
    while (true) {
        // Answers and events arrive in order; events and other answers are not needed here.
        for (std::size_t end; (end = pending_.find('\0')) != std::string::npos;) {
            json answer = json::parse(pending_.substr(0, end), nullptr, false);
            pending_.erase(0, end + 1);
            if (answer.is_object() && answer.value("id", -1) == id) return answer;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{channel_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t got = ::read(channel_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;  // the browser has gone
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

json HeadlessBrowser::command(const std::string& method, const json& params, bool toBrowser) {
    json message = {{"method", method}, {"params", params}};
    if (!toBrowser) message["sessionId"] = session_;
    const auto answer = send(std::move(message), kCommandTimeout);
    if (!answer) {
        ADD_FAILURE() << method << ": no answer from the browser\n" << log();
        return nullptr;
    }
    if (answer->contains("error")) {
        ADD_FAILURE() << method << ": " << (*answer)["error"].dump();
        return nullptr;
    }
    return answer->value("result", json::object());
}

void HeadlessBrowser::navigate(const std::string& url) {
    const json result = command("Page.navigate", {{"url", url}});
    if (result.is_object() && result.contains("errorText")) {
        ADD_FAILURE() << "could not open " << url << ": " << result["errorText"];
        return;
    }
    EXPECT_TRUE(waitFor("document.readyState === 'complete'", 15s)) << "did not load: " << url;
}

json HeadlessBrowser::evaluate(const std::string& expression, bool userGesture) {
    // Not through command(): between two documents an evaluation fails, which is not an error here.
    const auto answer = send({{"method", "Runtime.evaluate"},
                              {"sessionId", session_},
                              {"params",
                               {{"expression", expression},
                                {"returnByValue", true},
                                {"awaitPromise", true},
                                {"userGesture", userGesture}}}},
                             kCommandTimeout);
    if (!answer || answer->contains("error")) return nullptr;
    const json& result = (*answer)["result"];
    if (result.contains("exceptionDetails")) return nullptr;
    return result["result"].value("value", json());
}

bool HeadlessBrowser::waitFor(const std::string& expression, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (evaluate("Boolean(" + expression + ")") == true) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

int HeadlessBrowser::documentStatus() {
    const json status = evaluate("performance.getEntriesByType('navigation')[0].responseStatus");
    return status.is_number_integer() ? status.get<int>() : -1;
}

json HeadlessBrowser::cookies() {
    const json result = command("Storage.getCookies", json::object(), true);
    return result.is_object() ? result.value("cookies", json::array()) : json::array();
}

std::string HeadlessBrowser::log() const {
    std::ifstream in(folder_ / "browser.err");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quorel::testing
