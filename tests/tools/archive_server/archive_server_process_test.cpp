// The quorel-archive-server program as a user runs it: its command line and exit codes, the
// "listening on" line that tells the port, where the key comes from, and stopping on signals.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "support/clean_spawn_attributes.h"
#include "test_folder.h"
#include "tools/archive_server/http_test_client.h"

extern char** environ;

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::bearer;
using testing::HttpRequest;
using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

constexpr const char* kKey = "process-key-51d2";

// Checks `condition` first and then every 10 ms, so it is always evaluated at least once, even
// with a zero `limit`; returns false only when the condition still fails once the deadline has
// passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One run of the server with its output in files; killed at the end if it is still running.
// QUOREL_ARCHIVE_KEY comes only from `environment`, never from the test's own environment.
class ServerRun {
  public:
    // Stdin is /dev/null, and stdout and stderr go to `<name>.out` and `<name>.err`, truncated on
    // each start, so runs sharing one folder need distinct names (hence "run1", "usage1",
    // "failure1" below). A failed spawn leaves `pid_` at -1 and records a test failure.
    ServerRun(const TestFolder& folder, const std::string& name,
              const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {})
        : out_(folder / (name + ".out")), err_(folder / (name + ".err")) {
        // The caller's entries come first and are kept as given, so a QUOREL_ARCHIVE_KEY passed in
        // `environment` reaches the server; only the one inherited from the test's environment is
        // dropped below. With an empty `environment` the server sees no key variable at all.
        std::vector<std::string> variables = environment;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("QUOREL_ARCHIVE_KEY=", 0) != 0)
                variables.push_back(*entry);
        }
        std::vector<std::string> argv = {QUOREL_ARCHIVE_SERVER_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The pointers refer into the strings of `argv` and `variables`, which stay alive until
        // `posix_spawn` returns.
        std::vector<char*> argvPointers, envPointers;
        for (auto& a : argv) argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        for (auto& v : variables) envPointers.push_back(v.data());
        envPointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const testing::CleanSpawnAttributes
            attributes;  // the test process may block or ignore signals
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, attributes.get(), argvPointers.data(),
                        envPointers.data()) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start " << argv[0];
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // Once `exited()` or `exitCode()` has reaped the child, `status_` is set and the process is
    // not signalled again.
    ~ServerRun() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The address from the "listening on" line, or empty if none came within the time limit.
    std::string url() {
        // The trailing newline must be present, so a line still being written is not matched; both
        // http and https addresses are accepted.
        static const std::regex listening("listening on (https?://\\S+)\n");
        std::smatch match;
        std::string out;
        // `match` holds iterators into `out`, so the text is kept in `out` rather than in a
        // temporary. The wait also ends when the process exits, so a server that fails at start-up
        // yields "" at once instead of after 10 s.
        eventually(
            [&] { return std::regex_search(out = readFile(out_), match, listening) || exited(); },
            10s);
        return match.empty() ? "" : match[1].str();
    }

    void signal(int number) const { ::kill(pid_, number); }

    // The exit code, or absent when it did not exit normally within `limit` (it is then killed).
    std::optional<int> exitCode(std::chrono::milliseconds limit = 10s) {
        // On timeout the process is killed and reaped, and its status is stored so that the
        // destructor does nothing more. A death by signal also gives no value.
        if (pid_ <= 0) return std::nullopt;
        if (!eventually([&] { return exited(); }, limit)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
            return std::nullopt;
        }
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

  private:
    // A non-blocking `waitpid` is called only until a status has been stored; after that the
    // stored status answers every call.
    bool exited() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The HTTP status of a GET on `url + path` with `key` as the bearer token.
long get(const std::string& url, const std::string& path, const std::string& key) {
    HttpRequest request;
    request.url = url + path;
    request.headers = {bearer(key)};
    return testing::send(request).status;
}

class ArchiveServerProcessTest : public ::testing::Test {
  protected:
    TestFolder folder;

    // The key file ends in a newline; tests expect `kKey` to be accepted, so the server must not
    // count the newline as part of the key.
    void SetUp() override { writeFile(folder / "key", std::string(kKey) + "\n"); }

    // Port 0 lets the system pick a free port, which the server then reports on its "listening on"
    // line.
    std::vector<std::string> basic(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--listen",   "127.0.0.1:0",
                                              "--storage",  (folder / "storage").string(),
                                              "--key-file", (folder / "key").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
};

TEST_F(ArchiveServerProcessTest, ServesOnAFreePortAndStopsCleanlyOnSigterm) {
    ServerRun run(folder, "server", basic({"--log", (folder / "server.log").string()}));
    const std::string url = run.url();
    // The pattern requires a nonzero port, so the line shows the port actually bound rather than
    // the 0 that was asked for.
    ASSERT_TRUE(std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:[1-9]\\d*")))
        << run.out() << run.err();
    EXPECT_EQ(get(url, "/v1/projects", kKey), 200);
    EXPECT_EQ(get(url, "/v1/projects", "not-the-key"), 401);

    HttpRequest metadata;
    metadata.method = "PUT";
    metadata.url = url + "/v1/archive/recordings/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    metadata.headers = {bearer(kKey), "Content-Type: application/json"};
    metadata.body = R"({"title":"t","captureStatus":"recording"})";
    EXPECT_EQ(testing::send(metadata).status, 201);

    run.signal(SIGTERM);
    EXPECT_EQ(run.exitCode(), 0) << run.err();
    // Stdout holds exactly two lines: the address and the reason it stopped.
    EXPECT_EQ(run.out(), "listening on " + url + "\nstopped by SIGTERM\n");
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(
        readFile(folder / "storage" / "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b" / "metadata.json"),
        *metadata.body);
    const std::string log = readFile(folder / "server.log");
    // Each request is logged as method, path, status and byte counts; the two checks after it
    // require that neither the right key nor the wrong one is ever written to the log.
    EXPECT_NE(log.find(" GET /v1/projects 200 in=0 out="), std::string::npos) << log;
    EXPECT_NE(log.find(" GET /v1/projects 401 in=0 out="), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    EXPECT_EQ(log.find("not-the-key"), std::string::npos) << log;
}

TEST_F(ArchiveServerProcessTest, SigintStopsItWhileAClientKeepsItsConnectionOpen) {
    ServerRun run(folder, "server", basic());
    const std::string url = run.url();
    ASSERT_FALSE(url.empty()) << run.err();
    const int port = std::stoi(url.substr(url.rfind(':') + 1));

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The client connects and keeps its connection open after its answer, so the stop below
    // happens with a live keep-alive connection.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
        std::string(kKey) + "\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    // The receive timeout keeps `recv` from blocking the test if the server never answers.
    timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The buffer is zeroed and at most 511 bytes are read, so `answer` is always null-terminated
    // for the string checks.
    char answer[512] = {};
    ASSERT_GT(::recv(client, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200", 0), 0u) << answer;

    const auto start = std::chrono::steady_clock::now();
    run.signal(SIGINT);
    EXPECT_EQ(run.exitCode(), 0) << run.err();
    // Exiting within 5 s shows that SIGINT does not wait for the open client to disconnect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(run.out().find("stopped by SIGINT\n"), std::string::npos) << run.out();
    ::close(client);
}

TEST_F(ArchiveServerProcessTest, TheKeyComesFromTheKeyFileOrElseTheEnvironment) {
    struct Case {
        const char* what;
        bool keyFile;
        std::vector<std::string> environment;
        std::string accepted, refused;
    };
    // In each case `refused` is the key from the other source, so a 401 for it shows which source
    // was ignored: when both are given, the file wins.
    const std::vector<Case> cases = {
        {"environment only",
         false,
         {"QUOREL_ARCHIVE_KEY=from-environment"},
         "from-environment",
         kKey},
        {"file and environment",
         true,
         {"QUOREL_ARCHIVE_KEY=from-environment"},
         kKey,
         "from-environment"},
        {"file only", true, {}, kKey, "from-environment"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--storage",
                                              (folder / "storage").string()};
        if (c.keyFile) arguments.insert(arguments.end(), {"--key-file", (folder / "key").string()});
        ServerRun run(folder, "run" + std::to_string(++n), arguments, c.environment);
        const std::string url = run.url();
        ASSERT_FALSE(url.empty()) << c.what << ": " << run.err();
        EXPECT_EQ(get(url, "/v1/projects", c.accepted), 200) << c.what;
        EXPECT_EQ(get(url, "/v1/projects", c.refused), 401) << c.what;
        run.signal(SIGTERM);
        EXPECT_EQ(run.exitCode(), 0) << c.what;
        // The key taken from the environment is never echoed on stdout.
        EXPECT_EQ(run.out().find("from-environment"), std::string::npos) << c.what;
    }
}

TEST_F(ArchiveServerProcessTest, UsageErrorsExitWith2) {
    const std::string storage = (folder / "storage").string();
    const std::string key = (folder / "key").string();
    // Each case holds the arguments, the environment and a fragment the error text must contain.
    const std::vector<std::tuple<std::vector<std::string>, std::vector<std::string>, std::string>>
        cases = {
            {{}, {}, "--storage DIR is required"},
            {{"--storage", storage, "--key", "secret-on-command-line"},
             {},
             "--key is not accepted"},
            {{"--storage", storage, "--key-file", key, "--verbose"},
             {},
             "unknown option --verbose"},
            {{"--storage", storage, "--key-file", key, "--listen", "localhost"},
             {},
             "--listen must be HOST:PORT"},
            {{"--storage", storage, "--key-file", key, "--fault-rate", "2"},
             {},
             "--fault-rate must be a number from 0 to 1"},
            {{"--storage", storage, "--key-file", key, "--cert", key},
             {},
             "--cert FILE and --cert-key FILE go together"},
            {{"--storage", storage},
             {},
             "no API key: give --key-file FILE or set QUOREL_ARCHIVE_KEY"},
            {{"--storage", storage}, {"QUOREL_ARCHIVE_KEY="}, "no API key"},
        };
    int n = 0;
    for (const auto& [arguments, environment, message] : cases) {
        ServerRun run(folder, "usage" + std::to_string(++n), arguments, environment);
        EXPECT_EQ(run.exitCode(), 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.err().rfind("quorel-archive-server: ", 0), 0u) << run.err();
        EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
        EXPECT_NE(run.err().find("--help"), std::string::npos) << run.err();
        // A key given with `--key` is refused without being repeated in the error text.
        EXPECT_EQ(run.err().find("secret-on-command-line"), std::string::npos) << run.err();
        EXPECT_EQ(run.out(), "");
    }
    // No usage error gets as far as creating the storage folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "storage"));
}

TEST_F(ArchiveServerProcessTest, StartFailuresExitWith1) {
    // A port that is taken.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 gets a free port, which `getsockname` reports; the socket keeps listening
    // until the end of the test, so every server run told to listen on `busy` is refused.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // A key file holding only a newline is read as an empty key.
    writeFile(folder / "empty-key", "\n");
    // The projects file is valid JSON but lacks the "voiceAliases" list the server requires.
    writeFile(folder / "projects.json", R"([{"id":"p1","name":"Atlas"}])");
    writeFile(folder / "a-file", "x");
    const std::string storage = (folder / "storage").string();
    const std::string key = (folder / "key").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--storage", storage, "--key-file", (folder / "no-such-key").string()},
         "cannot read the key file"},
        {{"--storage", storage, "--key-file", (folder / "empty-key").string()},
         "the API key is empty"},
        {{"--storage", storage, "--key-file", key, "--projects",
          (folder / "projects.json").string()},
         "needs a list \"voiceAliases\""},
        {{"--storage", storage, "--key-file", key, "--cert", (folder / "none.pem").string(),
          "--cert-key", key},
         "cannot read the certificate"},
        {{"--storage", storage, "--key-file", key, "--listen", busy}, "cannot listen on " + busy},
        {{"--storage", (folder / "a-file").string(), "--key-file", key}, "a-file"},
        {{"--storage", storage, "--key-file", key, "--log",
          (folder / "no" / "such" / "log").string()},
         "cannot open the log file"},
    };
    int n = 0;
    for (const auto& [arguments, message] : cases) {
        ServerRun run(folder, "failure" + std::to_string(++n), arguments);
        EXPECT_EQ(run.exitCode(), 1) << ::testing::PrintToString(arguments);
        EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
        // A start failure exits before the "listening on" line is printed.
        EXPECT_EQ(run.out(), "") << "no listening line without a server";
    }
    ::close(taken);
}

TEST_F(ArchiveServerProcessTest, HelpAndTheFaultSeedAreShown) {
    ServerRun help(folder, "help", {"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    // The usage text goes to stdout and begins with this exact line.
    EXPECT_EQ(help.out().rfind("Usage: quorel-archive-server --storage DIR [options]\n", 0), 0u)
        << help.out();
    EXPECT_EQ(help.err(), "");

    // Without --seed a seed is picked and shown, so that a run can be repeated.
    ServerRun faulty(folder, "faulty", basic({"--fault-rate", "0.5", "--faults", "429,drop"}));
    const std::string url = faulty.url();
    ASSERT_FALSE(url.empty()) << faulty.err();
    std::smatch match;
    const std::string out = faulty.out();
    // With no multiline flag, `^` matches only at the start of the output, so the fault-injection
    // line must be printed before the "listening on" line; the captured digits are the seed that
    // was picked.
    ASSERT_TRUE(std::regex_search(
        out, match, std::regex("^fault injection: rate 0\\.5, faults 429,drop, seed (\\d+)\n")))
        << out;
    faulty.signal(SIGTERM);
    EXPECT_EQ(faulty.exitCode(), 0);
}

}  // namespace
}  // namespace quorel
