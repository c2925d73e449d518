// The archive server in this process against clients that do not play by the rules, over raw
// loopback sockets: bodies that are never sent or never end, framing that could be read two ways,
// headers that trickle in, connections that sit idle, and TLS clients that ask for weak suites.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "archive_server/content_digest.h"
#include "test_folder.h"
#include "tools/archive_server/http_test_client.h"
#include "tools/archive_server/raw_connection.h"
#include "tools/archive_server/server_thread.h"
#include "tools/archive_server/test_certificate.h"

namespace quorel::archive_server {
namespace {

using namespace std::chrono_literals;
using quorel::testing::RawConnection;
using quorel::testing::ServerThread;
using quorel::testing::TestFolder;

// The key the server is started with; clients present it as a Bearer token or in the key form.
constexpr const char* kKey = "hostile-test-key-93d1";
constexpr const char* kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// Recording metadata, stored first by storeMetadata. Its size also frames the final request of the
// memory allowance test.
const std::string kMetadata = R"({"captureStatus":"recording","title":"Weekly"})";

// Takes the digits after the last colon, so a URL ending in ":8443" gives 8443. This works only
// when the port is the last part of the URL, with nothing after it.
int portOf(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// Header names are case-insensitive, so answers are searched in lower case. The cast to unsigned
// char keeps bytes above 127 valid for std::tolower.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string segmentTarget(std::uint64_t sequence) {
    return "/v1/archive/recordings/" + std::string(kId) + "/tracks/microphone/segments/" +
           std::to_string(sequence);
}

// The fields a segment upload carries: the SHA-256 of `bytes`, start frame 0 and a frame count.
// Without withKey the Authorization line is left out, so a case can add a wrong key or none. The
// block ends after a field line, with no blank line, so framing fields can still be appended.
std::string segmentHeaders(const std::string& bytes, bool withKey = true) {
    return "Host: 127.0.0.1\r\n" +
           (withKey ? "Authorization: Bearer " + std::string(kKey) + "\r\n" : std::string()) +
           "X-Content-SHA256: " + ContentDigest::sha256Hex(bytes) +
           "\r\nX-Segment-Start-Frame: 0\r\nX-Segment-Frames: 1440000\r\n";
}

// Chunked framing with sizes in hex. For example, 12 bytes in pieces of 5 give chunks of sizes 5,
// 5 and 2, then the last-chunk "0" and the blank line. Empty input gives only that ending.
std::string chunked(const std::string& bytes, std::size_t piece) {
    std::string body;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        body += size + part + "\r\n";
    }
    return body + "0\r\n\r\n";
}

// Each test gets its own folder and store. The body limit is 64 KiB (65536 bytes), which the 413
// case exceeds by exactly one byte.
class HostileClientTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path storage = folder / "storage";

    ArchiveServer::Settings settings() {
        ArchiveServer::Settings s;
        s.storage = storage;
        s.maxBodyBytes = 64 * 1024;
        return s;
    }

    // An ASSERT here ends only this helper, not the calling test, which carries on after a failed
    // store.
    void storeMetadata(const std::string& url) {
        quorel::testing::HttpRequest request;
        request.method = "PUT";
        request.url = url + "/v1/archive/recordings/" + kId;
        request.headers = {quorel::testing::bearer(kKey), "Content-Type: application/json"};
        request.body = kMetadata;
        ASSERT_EQ(quorel::testing::send(request).status, 201);
    }

    // Segment files are named by their sequence number, zero-padded to six digits, so sequence 1
    // is 000001.m4a under the recording's microphone folder.
    bool segmentStored(std::uint64_t sequence) const {
        char name[32];
        std::snprintf(name, sizeof name, "%06llu.m4a", static_cast<unsigned long long>(sequence));
        return std::filesystem::exists(storage / kId / "microphone" / name);
    }
};

// Sends `head` (a request line and header fields, without the blank line) and no body; returns
// what came back before the server closed the connection.
struct Outcome {
    std::string answer;
    // Set by readUntilClosed when the server closed the connection within the wait.
    bool closed = false;
};
Outcome headersOnly(int port, const std::string& head) {
    RawConnection connection(port);
    EXPECT_TRUE(connection.connected());
    // The added CRLF is the blank line that ends the header block, so the server sees a complete
    // request head while the body it announces never follows.
    EXPECT_TRUE(connection.send(head + "\r\n"));
    Outcome outcome;
    outcome.answer = connection.readUntilClosed(3s, &outcome.closed);
    return outcome;
}

TEST_F(HostileClientTest, RefusalsComeFromTheHeadersBeforeAnyBodyByte) {
    ServerThread server(kKey, settings());
    storeMetadata(server.url());
    const std::string bytes(1000, 'a');
    const std::string put = "PUT " + segmentTarget(0) + " HTTP/1.1\r\n";
    // Each case names the expected status and the start of the JSON error text. The last case
    // shows that ambiguous framing gets 400 even without a key, ahead of the 401 the first case
    // gets.
    struct Case {
        std::string what, head;
        std::string status, error;
    };
    // None of them sends a body: each answer must come without one.
    const std::vector<Case> cases = {
        {"no key, 200 MiB declared",
         put + segmentHeaders(bytes, false) + "Content-Length: 209715200\r\n", "401",
         "missing API key"},
        {"wrong key, chunked",
         put + segmentHeaders(bytes, false) +
             "Authorization: Bearer nope\r\nTransfer-Encoding: chunked\r\n",
         "401", "API key refused"},
        {"the key, a declared body over the limit",
         put + segmentHeaders(bytes) + "Content-Length: 65537\r\n", "413",
         "request body too large"},
        {"two equal lengths",
         put + segmentHeaders(bytes) + "Content-Length: 1000\r\nContent-Length: 1000\r\n", "400",
         "more than one Content-Length"},
        {"two different lengths",
         put + segmentHeaders(bytes) + "Content-Length: 1000\r\nContent-Length: 10\r\n", "400",
         "more than one Content-Length"},
        {"a length and chunked",
         put + segmentHeaders(bytes) + "Content-Length: 1000\r\nTransfer-Encoding: chunked\r\n",
         "400", "Content-Length and Transfer-Encoding"},
        {"another encoding", put + segmentHeaders(bytes) + "Transfer-Encoding: gzip, chunked\r\n",
         "400", "the only Transfer-Encoding accepted is chunked"},
        {"no key, framing that could be read two ways",
         put + segmentHeaders(bytes, false) + "Content-Length: 5\r\nContent-Length: 6\r\n", "400",
         "more than one Content-Length"},
    };
    // Each case runs on a fresh connection. The answer must start with the status, carry
    // Connection: close and the error text, and the server must then close the connection.
    for (const auto& c : cases) {
        const Outcome outcome = headersOnly(portOf(server.url()), c.head);
        EXPECT_EQ(outcome.answer.rfind("HTTP/1.1 " + c.status, 0), 0u) << c.what << ":\n"
                                                                       << outcome.answer;
        EXPECT_NE(lowerCase(outcome.answer).find("connection: close"), std::string::npos) << c.what;
        EXPECT_NE(outcome.answer.find("{\"error\":\"" + c.error), std::string::npos)
            << c.what << ":\n"
            << outcome.answer;
        EXPECT_TRUE(outcome.closed) << c.what << ": the connection stayed open";
    }
    // No case may have got far enough to create the track's folder.
    EXPECT_FALSE(std::filesystem::exists(storage / kId / "microphone"));
}

TEST_F(HostileClientTest, ChunkedBodiesAreStoredUpToTheLimitAndCutPastIt) {
    ServerThread server(kKey, settings());
    storeMetadata(server.url());
    const int port = portOf(server.url());
    const std::string put = "PUT " + segmentTarget(0) + " HTTP/1.1\r\n";

    std::string bytes(60 * 1024, '\0');
    // A varying pattern that includes NUL bytes, so a cut, a shift or a text-only copy of the body
    // shows in the comparison with the stored file.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    {
        RawConnection connection(port);
        // 61440 bytes in 5000-byte pieces makes 13 chunks, the last of 1440 bytes, all below the
        // 64 KiB limit.
        ASSERT_TRUE(connection.send(put + segmentHeaders(bytes) +
                                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                    chunked(bytes, 5000)));
        const std::string answer = connection.readUntilClosed(5s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer;
        EXPECT_EQ(quorel::testing::readFile(storage / kId / "microphone" / "000000.m4a"), bytes);
    }

    // Past the limit the server ends the connection while the client is still sending: no answer,
    // nothing stored.
    const std::string big(1 << 20, 'b');
    RawConnection connection(port);
    ASSERT_TRUE(connection.send("PUT " + segmentTarget(1) + " HTTP/1.1\r\n" + segmentHeaders(big) +
                                "Transfer-Encoding: chunked\r\n\r\n"));
    const std::string body = chunked(big, 16 * 1024);
    std::size_t sent = 0;
    bool cut = false;
    while (sent < body.size() && !cut) {
        // Each send of 16 KiB + 8 bytes is one whole chunk on the wire: 16384 data bytes plus the
        // size line "4000\r\n" (6 bytes) and the closing CRLF (2). The loop stops at the first
        // failed send or once the server has closed.
        cut = !connection.send(body.substr(sent, 16 * 1024 + 8)) || connection.closedByServer();
        sent += 16 * 1024 + 8;
        std::this_thread::sleep_for(2ms);
    }
    bool closed = cut;
    // When the sends never failed, the server's reaction is read from whatever comes back before
    // it closes.
    const std::string answer = cut ? std::string() : connection.readUntilClosed(3s, &closed);
    EXPECT_TRUE(closed) << "a chunked body over the limit was read to its end";
    EXPECT_EQ(answer.find("201"), std::string::npos) << answer;
    EXPECT_FALSE(segmentStored(1));
    // The part received went to a file of its own, which goes with the connection.
    bool partialRemoved = false;
    // Polls up to 100 times, 20 ms apart, so up to about 2 s, for the partial file's removal,
    // which may happen after the connection ends.
    for (int i = 0; i < 100 && !partialRemoved; ++i) {
        partialRemoved = std::filesystem::is_empty(storage / ".incoming");
        if (!partialRemoved) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(partialRemoved) << "the partial body was left in the store";
}

// Header lines that the HTTP library would drop or cut short, so that the framing the server checks
// is not the one a proxy in front might read: each gets one 400 and the connection closes, so the
// request hidden in the body is never served as a second one.
TEST_F(HostileClientTest, HeaderLinesTheLibraryWouldMangleAreRefused) {
    ServerThread server(kKey, settings());
    storeMetadata(server.url());
    // A complete, authorised GET. If the server took a shorter body than the one the client
    // framed, these bytes would be served as a second request.
    const std::string hidden =
        "GET /v1/archive/recordings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
        std::string(kKey) + "\r\n\r\n";
    const std::string length = std::to_string(hidden.size());
    const std::string form = "POST /archive/" + std::string(kId) + " HTTP/1.1\r\nHost: x\r\n";
    // segmentHeaders fixes the digest of the hidden request, so the framing alone decides the
    // outcome.
    const std::string put = "PUT " + segmentTarget(0) + " HTTP/1.1\r\n" + segmentHeaders(hidden);
    struct Case {
        std::string what, request;
    };
    const std::vector<Case> cases = {
        {"Content-Length folded", form + "Content-Length:\r\n " + length + "\r\n\r\n" + hidden},
        {"space before the colon", form + "Content-Length : " + length + "\r\n\r\n" + hidden},
        {"Transfer-Encoding folded",
         put + "Transfer-Encoding:\r\n chunked\r\n\r\n" + chunked(hidden, 64)},
        {"Transfer-Encoding with a space before the colon",
         put + "Transfer-Encoding : chunked\r\n\r\n" + chunked(hidden, 64)},
        {"a bare CR", form + "X-Note: a\rContent-Length: " + length + "\r\n\r\n" + hidden},
        {"Content-Length cut at a NUL byte",
         form + "Content-Length: 0" + std::string(1, '\0') + length + "\r\n\r\n" + hidden},
        {"a folded line of another field",
         form + "X-Note: a\r\n\tContent-Length: " + length + "\r\n\r\n" + hidden},
    };
    // The key form, which needs no key, takes no chunked body: the library reads chunk lines
    // ended by a bare LF, which a proxy in front might not.
    {
        RawConnection connection(portOf(server.url()));
        ASSERT_TRUE(connection.send(form + "Transfer-Encoding: chunked\r\n\r\n" +
                                    std::to_string(hidden.size() + 4) + "\nkey=" + hidden +
                                    "\n0\n\n"));
        bool closed = false;
        const std::string answer = connection.readUntilClosed(3s, &closed);
        EXPECT_EQ(answer.rfind("HTTP/1.1 411", 0), 0u) << answer;
        // Any "HTTP/1.1" past the first byte would mean a second status line, that is, a second
        // request answered.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
        EXPECT_TRUE(closed);
    }
    for (const auto& c : cases) {
        RawConnection connection(portOf(server.url()));
        ASSERT_TRUE(connection.send(c.request));
        bool closed = false;
        const std::string answer = connection.readUntilClosed(3s, &closed);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << c.what << ":\n" << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos)
            << c.what << ": more than one answer:\n"
            << answer;
        EXPECT_TRUE(closed) << c.what;
    }
    EXPECT_FALSE(segmentStored(0));

    // The plain form of the same requests is served.
    RawConnection plain(portOf(server.url()));
    // The same GET with its final blank line replaced by Connection: close, so it is served and
    // the connection then closes for readUntilClosed.
    ASSERT_TRUE(plain.send(hidden.substr(0, hidden.size() - 2) + "Connection: close\r\n\r\n"));
    EXPECT_EQ(plain.readUntilClosed(3s).rfind("HTTP/1.1 200", 0), 0u);
}

// The same over TLS: the folded Content-Length gets one 400 and nothing else.
TEST_F(HostileClientTest, HeaderLinesTheLibraryWouldMangleAreRefusedOverTlsToo) {
    auto s = settings();
    s.certFile = quorel::testing::makeCertificate(folder.path(), "tls");
    s.certKeyFile = folder / "tls-key.pem";
    ServerThread server(kKey, std::move(s));
    const std::string hidden =
        "GET /v1/archive/recordings HTTP/1.1\r\nHost: x\r\n"
        "Authorization: Bearer " +
        std::string(kKey) + "\r\n\r\n";
    quorel::testing::writeFile(folder / "request",
                               "POST /archive/" + std::string(kId) +
                                   " HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n " +
                                   std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
    const auto output = folder / "s_client.out";
    // The request, then a moment for the answers before the client hangs up.
    const std::string command = "(cat '" + (folder / "request").string() +
                                "'; sleep 2) | timeout 20 openssl s_client -quiet -connect "
                                "127.0.0.1:" +
                                std::to_string(portOf(server.url())) + " >'" + output.string() +
                                "' 2>/dev/null";
    // The exit status is not checked; only what reached the output file counts.
    std::system(command.c_str());
    const std::string answer = quorel::testing::readFile(output);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "more than one answer:\n" << answer;
}

TEST_F(HostileClientTest, AMethodThatIsNotTextIsNotAllowed) {
    ServerThread server(kKey, settings());
    RawConnection connection(portOf(server.url()));
    // The 0xFF byte makes the method invalid text.
    ASSERT_TRUE(
        connection.send("G\xFFT /v1/projects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                        std::string(kKey) + "\r\nConnection: close\r\n\r\n"));
    const std::string answer = connection.readUntilClosed(2s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
    // The error echoes the method with the invalid byte replaced by U+FFFD, whose UTF-8 form is EF
    // BF BD.
    EXPECT_NE(answer.find("\"error\":\"G\xEF\xBF\xBDT is not allowed here\""), std::string::npos)
        << answer;
}

TEST_F(HostileClientTest, EmptySegmentsAreRefused) {
    ServerThread server(kKey, settings());
    storeMetadata(server.url());
    const std::string put =
        "PUT " + segmentTarget(0) + " HTTP/1.1\r\n" + segmentHeaders("") + "Connection: close\r\n";
    // Three ways to send no body: an explicit length of zero, no framing at all, and chunked
    // framing with only the last chunk.
    for (const std::string& framing :
         {std::string("Content-Length: 0\r\n\r\n"), std::string("\r\n"),
          std::string("Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")}) {
        RawConnection connection(portOf(server.url()));
        ASSERT_TRUE(connection.send(put + framing));
        const std::string answer = connection.readUntilClosed(3s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << framing << ":\n" << answer;
        EXPECT_NE(answer.find("{\"error\":\"a segment is never empty"), std::string::npos)
            << answer;
    }
    EXPECT_FALSE(segmentStored(0));
}

TEST_F(HostileClientTest, SlowHeadersAndIdleConnectionsAreEndedWithoutHoldingUpOthers) {
    auto s = settings();
    // Headers must be complete within 1 s, and an idle connection is closed after 2 s.
    s.headerTimeout = 1s;
    s.idleTimeoutSeconds = 2;
    ServerThread server(kKey, std::move(s));
    const int port = portOf(server.url());
    const auto start = std::chrono::steady_clock::now();

    // More trickling clients than the server has threads, each sending a header byte every
    // 100 ms (never idle long enough for an idle time-out).
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < 12; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(tricklers.back()->send("GET /v1/projects HTTP/1.1\r\nX-Slow: "));
    }
    // A connection that never sends a byte, which must also be closed by the end of the test.
    RawConnection silent(port);
    ASSERT_TRUE(silent.connected());

    // A real client is served meanwhile, at once.
    quorel::testing::HttpRequest request;
    request.url = server.url() + "/v1/projects";
    request.headers = {quorel::testing::bearer(kKey)};
    // The short 500 ms limit shows that this request is served at once while the tricklers still
    // hold their connections.
    request.timeout = 500ms;
    EXPECT_EQ(quorel::testing::send(request).status, 200);

    std::vector<std::chrono::milliseconds> endedAfter(tricklers.size(), 0ms);
    while (std::chrono::steady_clock::now() - start < 4s) {
        for (std::size_t i = 0; i < tricklers.size(); ++i) {
            // Only the first moment each trickler fails is kept. A trickler that is never cut
            // keeps 0 ms and so fails the lower bound below.
            if (endedAfter[i] != 0ms) continue;
            if (!tricklers[i]->send("x") || tricklers[i]->closedByServer()) {
                endedAfter[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    for (const auto ended : endedAfter) {
        // The bounds bracket the 1 s header time-out: not before 900 ms, and within 2500 ms,
        // measured at the 100 ms resolution of the loop.
        EXPECT_GE(ended, 900ms) << "a connection was ended before its deadline";
        EXPECT_LE(ended, 2500ms) << "a trickling client kept its connection past the deadline";
    }
    EXPECT_TRUE(silent.closedByServer()) << "a connection that sent nothing is still open";

    // A kept-alive connection whose next request does not come is closed too.
    RawConnection kept(port);
    // No Connection: close here, so only the 2 s idle time-out can end the connection within the 4
    // s read.
    ASSERT_TRUE(kept.send("GET /v1/projects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                          std::string(kKey) + "\r\n\r\n"));
    bool closed = false;
    const std::string answer = kept.readUntilClosed(4s, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(closed);
}

TEST_F(HostileClientTest, KeyFormBodiesHaveADeadlineAndOneAddressHoldsFewConnections) {
    auto s = settings();
    // Bodies must be complete within 1 s, while the idle time-out is 10 s, so only the body
    // deadline can cut these trickling bodies.
    s.bodyTimeout = 1s;
    s.idleTimeoutSeconds = 10;
    s.perAddressConnections = 4;
    ServerThread server(kKey, std::move(s));
    const int port = portOf(server.url());
    const auto start = std::chrono::steady_clock::now();

    // Key-form bodies that trickle in a byte every 100 ms, never idle long enough for the idle
    // time-out, from one address up to its limit.
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < 4; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
        ASSERT_TRUE(tricklers.back()->send("POST /archive/" + std::string(kId) +
                                           " HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                           "application/x-www-form-urlencoded\r\n"
                                           "Content-Length: 12000\r\n\r\nkey="));
    }
    // Gives the server time to count the four connections before the fifth arrives.
    std::this_thread::sleep_for(200ms);
    // One more from the same address is answered 429 from its headers, and past twice the limit
    // a connection is closed as it arrives; another address is served.
    RawConnection oneTooMany(port, "127.0.0.2");
    ASSERT_TRUE(oneTooMany.send("GET /v1/projects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                std::string(kKey) + "\r\n\r\n"));
    bool closed = false;
    const std::string refused = oneTooMany.readUntilClosed(1s, &closed);
    EXPECT_EQ(refused.rfind("HTTP/1.1 429", 0), 0u) << refused;
    EXPECT_NE(lowerCase(refused).find("retry-after: "), std::string::npos) << refused;
    EXPECT_TRUE(closed) << "a fifth connection from one address was kept";
    std::vector<std::unique_ptr<RawConnection>> waiting;
    // With four held and the refused one gone, these are connections 5 to 9 from the address.
    // Twice the limit is 8, so the fifth of them is the ninth, closed as it arrives.
    for (int i = 0; i < 5; ++i)
        waiting.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
    std::this_thread::sleep_for(200ms);
    // (The library may count the one just refused a moment longer, so only the first and the last
    // are certain.)
    EXPECT_FALSE(waiting[0]->closedByServer()) << "a connection under twice the limit is held";
    EXPECT_TRUE(waiting[4]->closedByServer()) << "a ninth connection was accepted";
    // Closing them frees their places, so only the four tricklers remain counted.
    waiting.clear();
    RawConnection other(port, "127.0.0.3");
    ASSERT_TRUE(other.send("GET /v1/projects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           std::string(kKey) + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(other.readUntilClosed(2s).rfind("HTTP/1.1 200", 0), 0u);

    std::vector<std::chrono::milliseconds> endedAfter(tricklers.size(), 0ms);
    while (std::chrono::steady_clock::now() - start < 4s) {
        for (std::size_t i = 0; i < tricklers.size(); ++i) {
            if (endedAfter[i] != 0ms) continue;
            if (!tricklers[i]->send("a") || tricklers[i]->closedByServer()) {
                endedAfter[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    for (const auto ended : endedAfter) {
        EXPECT_GE(ended, 900ms) << "a key-form body was cut before its deadline";
        EXPECT_LE(ended, 2500ms) << "a trickling key-form body kept its connection";
    }
    // With those gone, the address may connect again.
    RawConnection again(port, "127.0.0.2");
    ASSERT_TRUE(again.send("GET /v1/projects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           std::string(kKey) + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(again.readUntilClosed(2s).rfind("HTTP/1.1 200", 0), 0u);
}

// Key guessing, through the API and the key form alike, from one address: past the allowance
// every request from it gets 429 with Retry-After, the right key too, until the period is over;
// other addresses are not affected.
TEST_F(HostileClientTest, RefusedKeysShutAnAddressOutForAWhile) {
    auto s = settings();
    // Three refusals within a 2 s period are allowed, and the log is kept so the notes about it
    // can be counted.
    s.keyAttempts = 3;
    s.keyAttemptPeriod = 2s;
    s.log = RequestLog::open(folder / "server.log");
    ServerThread server(kKey, std::move(s));
    const int port = portOf(server.url());
    const auto start = std::chrono::steady_clock::now();
    // Each request goes on a new connection from `from`, either to the API with a Bearer key or to
    // the key form. The returned value is the three status digits after "HTTP/1.1 " (9
    // characters).
    auto status = [&](const char* from, const std::string& key, bool form) {
        RawConnection connection(port, from);
        const std::string body = "key=" + key;
        const std::string request =
            form ? "POST /archive/" + std::string(kId) +
                       " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body
                 : "GET /v1/projects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + key +
                       "\r\nConnection: close\r\n\r\n";
        EXPECT_TRUE(connection.send(request));
        const std::string answer = connection.readUntilClosed(2s);
        if (answer.rfind("HTTP/1.1 429", 0) == 0) {
            EXPECT_NE(lowerCase(answer).find("retry-after: "), std::string::npos) << answer;
        }
        return answer.substr(9, 3);
    };
    // The three refusals alternate between the API and the form, so both count against the same
    // allowance.
    EXPECT_EQ(status("127.0.0.2", "guess-0001", false), "401");
    EXPECT_EQ(status("127.0.0.2", "guess-0002", true), "401");
    EXPECT_EQ(status("127.0.0.2", "guess-0003", false), "401");
    // Twenty more guesses, again alternating between the form and the API, all answered 429.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(status("127.0.0.2", "guess-1" + std::to_string(i), i % 2 == 0), "429") << i;
    EXPECT_EQ(status("127.0.0.2", kKey, false), "429") << "the right key after the guesses";
    EXPECT_EQ(status("127.0.0.3", kKey, false), "200") << "another address";
    EXPECT_EQ(status("127.0.0.3", "guess-2000", true), "401");
    // Everything above must fit inside the 2 s period counted from `start`, or the checks after
    // the sleep would prove nothing.
    ASSERT_LT(std::chrono::steady_clock::now() - start, 2s) << "too slow to test the period";
    // Sleeps until 100 ms past 2 s after `start`.
    std::this_thread::sleep_for(2s - (std::chrono::steady_clock::now() - start) + 100ms);
    EXPECT_EQ(status("127.0.0.2", kKey, false), "200") << "the period is over";

    // One line in the log for the address and its period, not one a request.
    const std::string log = quorel::testing::readFile(folder / "server.log");
    std::size_t notes = 0;
    // Counts every occurrence of the note, moving one byte past each match.
    for (std::size_t at = 0;
         (at = log.find("too many refused keys from 127.0.0.2", at)) != std::string::npos; ++at)
        ++notes;
    EXPECT_EQ(notes, 1u) << log;
    EXPECT_EQ(log.find(" 429 in="), std::string::npos) << "a 429 logged as a request:\n" << log;
}

// Bodies held in memory (metadata here) share one allowance: half-sent ones can't add up past it.
TEST_F(HostileClientTest, BodiesHeldInMemoryShareOneAllowance) {
    auto s = settings();
    // Bodies held in memory share 100000 bytes in all.
    s.memoryBodyLimit = 100 * 1000;
    ServerThread server(kKey, std::move(s));
    const int port = portOf(server.url());
    const std::string put = "PUT /v1/archive/recordings/" + std::string(kId) +
                            " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey + "\r\n";
    RawConnection first(port);
    // Declares 60000 bytes but sends only 30000, so the connection stays open holding its declared
    // share.
    ASSERT_TRUE(first.send(put + "Content-Length: 60000\r\n\r\n" + std::string(30000, ' ')));
    std::this_thread::sleep_for(100ms);

    // A second declared body that would pass the allowance is refused from its headers.
    RawConnection second(port);
    // 60000 held plus 60000 declared is 120000, past the 100000 allowance, so this body is refused
    // from its headers alone.
    ASSERT_TRUE(second.send(put + "Content-Length: 60000\r\n\r\n"));
    bool closed = false;
    const std::string answer = second.readUntilClosed(2s, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(lowerCase(answer).find("retry-after: "), std::string::npos) << answer;
    EXPECT_TRUE(closed);
    // A chunked one is cut when it grows past it.
    RawConnection chunkedBody(port);
    ASSERT_TRUE(chunkedBody.send(put + "Transfer-Encoding: chunked\r\n\r\n"));
    // With 60000 already held, 50000 more would pass 100000, so the body is cut as it grows, with
    // no answer.
    chunkedBody.send(chunked(std::string(50000, ' '), 10000));
    EXPECT_EQ(chunkedBody.readUntilClosed(2s, &closed), "");
    EXPECT_TRUE(closed) << "a chunked body past the allowance was kept";

    // Once the first body is gone, its share is free again.
    first.send("x");  // not JSON: answered 400 once complete
    // "x" plus 29999 spaces completes the 60000 declared bytes, freeing the share once the 400 is
    // sent.
    ASSERT_TRUE(first.send(std::string(29999, ' ')));
    EXPECT_EQ(first.readUntilClosed(2s).rfind("HTTP/1.1 400", 0), 0u);
    RawConnection third(port);
    ASSERT_TRUE(third.send(put + "Content-Length: " + std::to_string(kMetadata.size()) +
                           "\r\nConnection: close\r\n\r\n" + kMetadata));
    EXPECT_EQ(third.readUntilClosed(2s).rfind("HTTP/1.1 201", 0), 0u);
}

// The TLS versions and suites offered, as the openssl command sees them.
TEST_F(HostileClientTest, TlsOffersOnlyForwardSecretAeadSuites) {
    // The key file is expected beside the certificate as <name>-key.pem, as the TLS test above
    // expects tls-key.pem. The RSA pair below is written under the same pattern.
    const auto ecCertificate = quorel::testing::makeCertificate(folder.path(), "ec");
    const std::string rsaCommand =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout '" +
        (folder / "rsa-key.pem").string() + "' -out '" + (folder / "rsa-cert.pem").string() +
        "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(rsaCommand.c_str()), 0);

    struct Case {
        std::string certificate, arguments;
        bool accepted;
    };
    // Accepted cases use ECDHE with GCM or ChaCha20-Poly1305, or TLS 1.3. Refused cases use RSA
    // key exchange, CBC, DHE, or TLS 1.1. @SECLEVEL=0 lets the client itself offer SHA-1, so any
    // refusal comes from the server.
    const std::vector<Case> cases = {
        {"rsa", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"rsa", "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
        {"rsa", "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"rsa", "-tls1_3", true},
        {"rsa", "-tls1_2 -cipher AES128-SHA", false},
        {"rsa", "-tls1_2 -cipher AES128-GCM-SHA256", false},
        {"rsa", "-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", false},
        {"rsa", "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
        {"rsa", "-tls1_1", false},
        {"ec", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ec", "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},
        // A client that offers only SHA-1 signatures gets none.
        {"rsa", "-tls1_2 -sigalgs RSA+SHA1 -cipher ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", false},
        {"ec", "-tls1_2 -sigalgs ECDSA+SHA1 -cipher ECDHE-ECDSA-AES128-GCM-SHA256:@SECLEVEL=0",
         false},
        {"rsa", "-tls1_2 -sigalgs RSA+SHA256 -cipher ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0",
         true},
        {"ec", "-tls1_3", true},
    };
    // One server per certificate, each running only the cases for its key type.
    for (const std::string name : {"rsa", "ec"}) {
        auto s = settings();
        s.certFile = name == "rsa" ? folder / "rsa-cert.pem" : ecCertificate;
        s.certKeyFile = folder / (name + "-key.pem");
        ServerThread server(kKey, std::move(s));
        for (const auto& c : cases) {
            if (c.certificate != name) continue;
            const auto output = folder / "s_client.out";
            const std::string command = "timeout 20 openssl s_client -connect 127.0.0.1:" +
                                        std::to_string(portOf(server.url())) + " " + c.arguments +
                                        " </dev/null >'" + output.string() + "' 2>&1";
            // s_client reading from /dev/null ends at once; an exit status of 0 is taken as a
            // completed handshake.
            const int status = std::system(command.c_str());
            EXPECT_EQ(status == 0, c.accepted) << name << " " << c.arguments << ":\n"
                                               << quorel::testing::readFile(output);
        }
    }
}

}  // namespace
}  // namespace quorel::archive_server
