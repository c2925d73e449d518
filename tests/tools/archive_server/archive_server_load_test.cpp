// The quorel-archive-server program under load on loopback, bounded in connections and time:
// a real upload (the program's own ArchiveClient, 100 small segments) beside 1,000 idle and 64
// trickling connections, and again beside 2,000 trickling key-form bodies and 200 trickling
// uploads with the key, must still go through while every attacking connection is held (the time
// it takes beside the unloaded one is printed; the server under 200 MB in the second); 16
// unauthenticated 200 MiB uploads in flight at once (chunked and with Content-Length) must leave
// the server's memory under 100 MB; 300 slow uploads against 400 descriptors must not fail for want
// of one; unread answers and ranges of a 48 MiB segment must not be held in memory; and 1,000 wrong
// keys from one address within 10 s must end in 429s. The figures are printed. Runs alone
// (RUN_SERIAL): it measures time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "archive_http/archive_client.h"
#include "archive_server/content_digest.h"
#include "support/clean_spawn_attributes.h"
#include "test_folder.h"
#include "tools/archive_server/raw_connection.h"

extern char** environ;

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::TestFolder;

constexpr const char* kKey = "load-test-key-2b7e";

// The server program with its output in a file; killed at the end of the scope.
class ServerProcess {
  public:
    // `wrapper`: a command the server is started through (such as prlimit and its options).
    ServerProcess(const TestFolder& folder, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& wrapper = {})
        : out_(folder / "server.out") {
        std::vector<std::string> argv = wrapper;
        argv.push_back(QUOREL_ARCHIVE_SERVER_BINARY);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = {std::string("QUOREL_ARCHIVE_KEY=") + kKey};
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("QUOREL_ARCHIVE_KEY=", 0) != 0)
                variables.push_back(*entry);
        }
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
        const testing::CleanSpawnAttributes attributes;
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, attributes.get(), argvPointers.data(),
                        envPointers.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // "http://127.0.0.1:PORT" from the start-up line, or empty.
    std::string url() const {
        static const std::regex listening("listening on (http://\\S+)\n");
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            std::smatch match;
            const std::string out = testing::readFile(out_);
            if (std::regex_search(out, match, listening)) return match[1].str();
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    // A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), or -1.
    long statusKb(const std::string& field) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
        }
        return -1;
    }

  private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
};

// The loopback address the n-th attacking connection comes from: 50 to an address, under the
// server's limit per address, so that it is the other defences that are measured. The real
// client comes from 127.0.0.1.
std::string attacker(int n) {
    return "127.0." + std::to_string(1 + n / 50 / 250) + "." + std::to_string(2 + n / 50 % 250);
}

int portOf(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// Sends a recording's metadata and 100 segments of 4 KiB through the program's archive client, as
// the upload worker would (one request at a time); returns the time taken.
std::chrono::milliseconds uploadRecording(const std::string& url, const std::string& id) {
    const ArchiveClient client(url);
    const auto start = std::chrono::steady_clock::now();
    const auto metadata =
        client.putMetadata(kKey, id, R"({"captureStatus":"recording","title":"Load"})");
    EXPECT_EQ(metadata.kind, ArchiveAnswer::Kind::ok) << metadata.message;
    for (int sequence = 0; sequence < 100; ++sequence) {
        std::string bytes(4096, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(sequence)) % 256);
        Segment segment;
        segment.sequence = sequence;
        segment.startFrame = sequence * 1440000LL;
        segment.frames = 1440000;
        segment.byteSize = static_cast<std::int64_t>(bytes.size());
        segment.sha256 = archive_server::ContentDigest::sha256Hex(bytes);
        const auto answer = client.putSegment(kKey, id, Track::Kind::microphone, segment, bytes);
        EXPECT_EQ(answer.kind, ArchiveAnswer::Kind::ok)
            << "segment " << sequence << ": " << answer.message;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

class ArchiveServerLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 2,200 connections and more need descriptors on this side too.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 2600) GTEST_SKIP() << "the open-file limit is " << limit.rlim_cur;
    }
    TestFolder folder;
};

TEST_F(ArchiveServerLoadTest, IdleAndTricklingConnectionsDoNotSlowARealUpload) {
    // Deadlines longer than the test, so every attacking connection is still held while the
    // upload is measured.
    ServerProcess server(folder,
                         {"--listen", "127.0.0.1:0", "--storage", (folder / "storage").string(),
                          "--header-timeout", "120", "--idle-timeout", "120"});
    const std::string url = server.url();
    ASSERT_FALSE(url.empty());
    const int port = portOf(url);

    uploadRecording(url, "0190a1b2-0000-7000-8000-00000000000a");  // warms up the store's folders
    const auto unloaded = uploadRecording(url, "0190a1b2-0000-7000-8000-00000000000b");

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port, attacker(i).c_str()));
        ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
    }
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < 64; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(port, attacker(1000 + i).c_str()));
        ASSERT_TRUE(tricklers.back()->send("PUT /v1/archive/recordings/0190a1b2 HTTP/1.1\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // One header byte per connection every 2 s, for as long as the upload runs.
        while (!done) {
            for (auto& connection : tricklers) connection->send("X");
            for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(500ms);  // every connection accepted

    const auto loaded = uploadRecording(url, "0190a1b2-0000-7000-8000-00000000000c");
    done = true;
    trickle.join();

    std::size_t stillOpen = 0;
    for (auto& connection : idle) stillOpen += connection->closedByServer() ? 0 : 1;
    for (auto& connection : tricklers) stillOpen += connection->closedByServer() ? 0 : 1;
    std::printf(
        "100-segment upload: %lld ms unloaded, %lld ms beside %zu idle and trickling "
        "connections\n",
        static_cast<long long>(unloaded.count()), static_cast<long long>(loaded.count()),
        stillOpen);
    // A server that served one connection at a time would not answer the upload before the
    // attackers' deadlines (two minutes): its requests would fail in the client. How much slower
    // the upload is under load is printed above, not asserted: the test shares the machine with
    // the rest of the suite, so a time limit here would measure the neighbours.
    EXPECT_EQ(stillOpen, idle.size() + tricklers.size())
        << "the server dropped attacking connections, so it was not loaded";
}

TEST_F(ArchiveServerLoadTest, TricklingKeyFormsAndUploadsDoNotSlowARealUpload) {
    // Deadlines longer than the test, so every attacking connection is still held while the
    // upload is measured (what ends them is tested in the server's own tests).
    ServerProcess server(
        folder, {"--listen", "127.0.0.1:0", "--storage", (folder / "storage").string(),
                 "--header-timeout", "120", "--idle-timeout", "120", "--body-timeout", "120"});
    const std::string url = server.url();
    ASSERT_FALSE(url.empty());
    const int port = portOf(url);
    const std::string id = "0190a1b2-0000-7000-8000-00000000000d";

    uploadRecording(url, "0190a1b2-0000-7000-8000-00000000000a");  // warms up the store's folders
    uploadRecording(url, id);  // and holds the metadata the slow uploads below need
    const auto unloaded = uploadRecording(url, "0190a1b2-0000-7000-8000-00000000000b");

    // 2,000 key forms that declare a full body and send it a byte at a time, and 200 segment
    // uploads with the key that declare 1 MiB and send 4 KiB of it, then a byte at a time.
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < 2200; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(port, attacker(i).c_str()));
        std::string head;
        if (i < 2000) {
            head = "POST /archive/" + id +
                   " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: 12000\r\n\r\nkey=";
        } else {
            head = "PUT /v1/archive/recordings/" + id + "/tracks/system/segments/" +
                   std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey +
                   "\r\nX-Content-SHA256: " + std::string(64, 'a') +
                   "\r\nX-Segment-Start-Frame: 0\r\nX-Segment-Frames: 1\r\n"
                   "Content-Length: 1048576\r\n\r\n" +
                   std::string(4096, 'z');
        }
        ASSERT_TRUE(tricklers.back()->send(head)) << "connection " << i;
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // One body byte per connection every 2 s, for as long as the upload runs.
        while (!done) {
            for (auto& connection : tricklers) connection->send("a");
            for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1s);  // every connection accepted and its first bytes read

    const auto loaded = uploadRecording(url, "0190a1b2-0000-7000-8000-00000000000c");
    const long rssKb = server.statusKb("VmRSS");
    done = true;
    trickle.join();
    const long hwmKb = server.statusKb("VmHWM");

    std::size_t stillOpen = 0;
    for (auto& connection : tricklers) stillOpen += connection->closedByServer() ? 0 : 1;
    std::printf(
        "100-segment upload: %lld ms unloaded, %lld ms beside %zu trickling key forms and "
        "uploads; server memory %ld kB then, peak %ld kB (VmHWM)\n",
        static_cast<long long>(unloaded.count()), static_cast<long long>(loaded.count()), stillOpen,
        rssKb, hwmKb);
    EXPECT_EQ(stillOpen, tricklers.size())
        << "the server dropped attacking connections, so it was not loaded";
    ASSERT_GT(hwmKb, 0);
    EXPECT_LT(hwmKb, 200 * 1000);
}

// Slow uploads with the key each hold a socket and the file their segment goes to. With 400
// descriptors, more slow uploads than the server has room for are refused at the door, and every
// one it took is stored when its body is complete, none failing for want of a descriptor.
TEST_F(ArchiveServerLoadTest, SlowUploadsCannotRunTheServerOutOfDescriptors) {
    if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    ServerProcess server(folder,
                         {"--listen", "127.0.0.1:0", "--storage", (folder / "storage").string(),
                          "--header-timeout", "120", "--idle-timeout", "120"},
                         {"/usr/bin/prlimit", "--nofile=400:400"});
    const std::string url = server.url();
    ASSERT_FALSE(url.empty());
    const int port = portOf(url);
    const std::string id = "0190a1b2-0000-7000-8000-00000000000f";
    const ArchiveClient client(url);
    ASSERT_EQ(client.putMetadata(kKey, id, R"({"captureStatus":"recording","title":"Slow"})").kind,
              ArchiveAnswer::Kind::ok);

    const std::string body(8192, 's');
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < 300; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(port, attacker(i).c_str()));
        uploads.back()->send(
            "PUT /v1/archive/recordings/" + id + "/tracks/system/segments/" + std::to_string(i) +
            " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey +
            "\r\nX-Content-SHA256: " + archive_server::ContentDigest::sha256Hex(body) +
            "\r\nX-Segment-Start-Frame: 0\r\nX-Segment-Frames: 1\r\n"
            "Connection: close\r\nContent-Length: 8192\r\n\r\n" +
            body.substr(0, 4096));
    }
    std::this_thread::sleep_for(1s);  // every part file open
    std::map<std::string, int> statuses;
    // The rest of every body, then the answers, which have arrived by the time they are read (a
    // connection left waiting for the server to accept it gets none).
    for (auto& upload : uploads) upload->send(body.substr(4096));
    std::this_thread::sleep_for(2s);
    for (auto& upload : uploads) {
        const std::string answer = upload->readUntilClosed(10ms);
        ++statuses[answer.size() >= 12 ? answer.substr(9, 3) : "none"];
    }
    std::printf("300 slow uploads with 400 descriptors:");
    for (const auto& [status, count] : statuses) std::printf(" %s x%d", status.c_str(), count);
    std::printf("\n");
    EXPECT_EQ(statuses["500"] + statuses["507"], 0) << "an upload failed for want of a descriptor";
    EXPECT_GE(statuses["201"], 100);
    EXPECT_EQ(statuses["201"] + statuses["none"], 300);
}

TEST_F(ArchiveServerLoadTest, WrongKeysFromOneAddressEndIn429) {
    ServerProcess server(folder,
                         {"--listen", "127.0.0.1:0", "--storage", (folder / "storage").string()});
    const std::string url = server.url();
    ASSERT_FALSE(url.empty());
    const int port = portOf(url);
    std::map<std::string, int> statuses;
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    for (; sent < 1000 && std::chrono::steady_clock::now() - start < 10s; ++sent) {
        RawConnection connection(port, "127.0.9.1");
        const bool form = sent % 2 == 1;
        const std::string body = "key=guess-" + std::to_string(sent);
        connection.send(form ? "POST /archive/0190a1b2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                               "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body
                             : "GET /v1/projects HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                               "Authorization: Bearer guess-" +
                                   std::to_string(sent) + "\r\n\r\n");
        const std::string answer = connection.readUntilClosed(2s);
        ++statuses[answer.size() >= 12 ? answer.substr(9, 3) : "none"];
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%d wrong keys from one address in %lld ms:", sent,
                static_cast<long long>(elapsed.count()));
    for (const auto& [status, count] : statuses) std::printf(" %s x%d", status.c_str(), count);
    std::printf("\n");
    EXPECT_EQ(sent, 1000) << "not all sent within 10 s";
    EXPECT_EQ(statuses["401"], 10) << "the allowance a minute";
    EXPECT_EQ(statuses["429"], sent - 10);
}

// A segment's audio is read as it is sent, and a range only as far as it goes: 20 requests for a
// 48 MiB segment whose answers are not read, and many one-byte ranges, leave memory low.
TEST_F(ArchiveServerLoadTest, AudioAnswersAreNotHeldInMemory) {
    ServerProcess server(folder,
                         {"--listen", "127.0.0.1:0", "--storage", (folder / "storage").string()});
    const std::string url = server.url();
    ASSERT_FALSE(url.empty());
    const int port = portOf(url);
    const std::string id = "0190a1b2-0000-7000-8000-00000000000e";
    const ArchiveClient client(url);
    ASSERT_EQ(client.putMetadata(kKey, id, R"({"captureStatus":"recording","title":"Big"})").kind,
              ArchiveAnswer::Kind::ok);
    std::string bytes(48u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    Segment segment;
    segment.sequence = 0;
    segment.frames = 1440000;
    segment.byteSize = static_cast<std::int64_t>(bytes.size());
    segment.sha256 = archive_server::ContentDigest::sha256Hex(bytes);
    ASSERT_EQ(client.putSegment(kKey, id, Track::Kind::microphone, segment, bytes).kind,
              ArchiveAnswer::Kind::ok);
    const long before = server.statusKb("VmRSS");

    const std::string get = "GET /archive/" + id +
                            "/microphone/0.m4a HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                            kKey + "\r\n";
    std::vector<std::unique_ptr<RawConnection>> unread;
    for (int i = 0; i < 20; ++i) {
        unread.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(unread.back()->send(get + "\r\n"));
    }
    for (int i = 0; i < 200; ++i) {
        RawConnection ranged(port);
        const std::uint64_t at = static_cast<std::uint64_t>(i) * 250000;
        ASSERT_TRUE(ranged.send(get + "Range: bytes=" + std::to_string(at) + "-" +
                                std::to_string(at) + "\r\nConnection: close\r\n\r\n"));
        const std::string answer = ranged.readUntilClosed(2s);
        ASSERT_EQ(answer.rfind("HTTP/1.1 206", 0), 0u) << answer.substr(0, 200);
        ASSERT_EQ(answer.back(), bytes[at]) << "byte " << at;
    }
    std::this_thread::sleep_for(500ms);
    const long during = server.statusKb("VmRSS");
    std::printf(
        "a 48 MiB segment: server memory %ld kB before, %ld kB with 20 unread answers and "
        "after 200 one-byte ranges\n",
        before, during);
    EXPECT_LT(during - before, 40 * 1000);
}

TEST_F(ArchiveServerLoadTest, UnauthenticatedUploadsInFlightLeaveMemoryLow) {
    ServerProcess server(folder,
                         {"--listen", "127.0.0.1:0", "--storage", (folder / "storage").string()});
    const std::string url = server.url();
    ASSERT_FALSE(url.empty());
    const int port = portOf(url);
    constexpr std::uint64_t declared = 200ull << 20;

    std::atomic<std::uint64_t> sentTotal{0};
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> attackers;
    for (int i = 0; i < 16; ++i) {
        attackers.emplace_back([&, i] {
            RawConnection connection(port);
            const bool isChunked = i % 2 == 0;
            std::string head =
                "PUT /v1/archive/recordings/0190a1b2-0000-7000-8000-000000000001/tracks/"
                "microphone/segments/" +
                std::to_string(i) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Content-SHA256: " + std::string(64, 'a') +
                "\r\nX-Segment-Start-Frame: 0\r\nX-Segment-Frames: 1\r\n" +
                (isChunked ? std::string("Transfer-Encoding: chunked\r\n")
                           : "Content-Length: " + std::to_string(declared) + "\r\n") +
                "\r\n";
            if (!connection.send(head)) return;
            const std::string block(64 * 1024, 'z');
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", block.size());
            const std::string piece = isChunked ? size + block + "\r\n" : block;
            std::uint64_t sent = 0;
            while (sent < declared && !done && connection.send(piece)) sent += block.size();
            sentTotal += sent;
            const std::string answer = connection.readUntilClosed(2s);
            if (answer.rfind("HTTP/1.1 401", 0) == 0) ++refused;
        });
    }
    long peakRss = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 3s) {
        peakRss = std::max(peakRss, server.statusKb("VmRSS"));
        std::this_thread::sleep_for(20ms);
    }
    done = true;
    for (auto& attacker : attackers) attacker.join();
    const long hwm = server.statusKb("VmHWM");
    std::printf(
        "16 unauthenticated 200 MiB uploads: %d refused with 401, %llu body bytes pushed "
        "before the server closed them; server memory peak %ld kB (VmHWM), %ld kB "
        "(VmRSS sampled)\n",
        refused.load(), static_cast<unsigned long long>(sentTotal.load()), hwm, peakRss);
    ASSERT_GT(hwm, 0);
    EXPECT_LT(hwm, 100 * 1000);
    EXPECT_EQ(refused, 16) << "every attacker gets its 401";
    EXPECT_LT(sentTotal.load(), 16 * declared) << "an unauthenticated body was read to its end";
}

}  // namespace
}  // namespace quorel
