// The archive server in this process on a loopback socket, driven by an independent HTTP client
// (libcurl): authorization, what gets stored and what gets refused, TLS, and injected faults.

#include "archive_server/archive_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "archive_server/content_digest.h"
#include "test_folder.h"
#include "tools/archive_server/http_test_client.h"
#include "tools/archive_server/server_thread.h"
#include "tools/archive_server/test_certificate.h"

namespace quorel::archive_server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorel::testing::bearer;
using quorel::testing::HttpReply;
using quorel::testing::HttpRequest;
using quorel::testing::readFile;
using quorel::testing::TestFolder;
using quorel::testing::writeFile;

// The access key every test server is started with; the refused-header variants below are built
// from it, and neither replies nor the request log may ever contain it.
constexpr const char* kKey = "test-key-7f3a90";
// The recording id most tests upload under; the authorized calls show the server accepts it, while
// the ids in BadIdsNeverReachTheFileSystem are refused.
constexpr const char* kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// Metadata as the client writes it: compact, sorted keys, slashes escaped.
const std::string kMetadata =
    R"({"captureStatus":"recording","events":[{"details":{},"offsetMs":0,"type":"started"}],)"
    R"("localPath":"\/home\/user\/Quorel\/0190a1b2","startedAt":"2026-12-11T20:11:55Z","title":"Weekly",)"
    R"("tracks":[{"channels":1,"codec":"aac","container":"m4a","kind":"microphone","sampleRate":48000}]})";

// Deterministic for a given seed: each byte is the low byte of one 32-bit Mersenne Twister output,
// so two calls with the same seed give identical bodies and therefore identical checksums, which
// the seeded fault runs depend on to repeat exactly.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The server running on a thread of this process until the end of the scope, with the test key.
class LiveServer : public quorel::testing::ServerThread {
  public:
    // Exists only to supply kKey, so each test just passes settings; tests that must stop the
    // server at a chosen moment hold it in a unique_ptr and reset it.
    explicit LiveServer(ArchiveServer::Settings settings)
        : ServerThread(kKey, std::move(settings)) {}
};

// Each optional header is left out entirely when empty, so a case can drop exactly one required
// header; an empty optional means "not sent", not "sent blank".
struct SegmentHeaders {
    std::optional<std::string> sha256, startFrame, frames;
    std::vector<std::string> lines() const {
        // Content-Type is always sent, so no case below is refused for lacking it.
        std::vector<std::string> result = {"Content-Type: audio/mp4"};
        if (sha256) result.push_back("X-Content-SHA256: " + *sha256);
        if (startFrame) result.push_back("X-Segment-Start-Frame: " + *startFrame);
        if (frames) result.push_back("X-Segment-Frames: " + *frames);
        return result;
    }
};

// Produces headers a valid upload needs: the checksum is computed over the exact bytes that will
// be sent, so only a deliberate change makes the server's check fail; the defaults describe frames
// 0 to 1440000.
SegmentHeaders headersFor(const std::string& bytes, std::uint64_t startFrame = 0,
                          std::uint64_t frames = 1440000) {
    return {ContentDigest::sha256Hex(bytes), std::to_string(startFrame), std::to_string(frames)};
}

// The sequence is taken as text rather than a number so cases can send "-1", "1a", an empty string
// or a 19-digit value that no integer parameter could carry.
std::string segmentPath(const std::string& id, const std::string& kind,
                        const std::string& sequence) {
    return "/v1/archive/recordings/" + id + "/tracks/" + kind + "/segments/" + sequence;
}

// Each test gets a fresh TestFolder, so storage starts absent or empty and the checks that nothing
// was written need no cleanup between tests.
class ArchiveServerTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path storage = folder / "storage";

    // Every server in this file starts from these settings; tests change single fields on the
    // returned copy before starting a server.
    ArchiveServer::Settings settings() {
        ArchiveServer::Settings s;
        s.storage = storage;
        // These tests send wrong keys on purpose, many from one address; the limit on them has
        // a test of its own.
        s.keyAttempts = 100000;
        return s;
    }

    // The path is requested as written, so dot segments and encoded slashes reach the server
    // unnormalized. With withKey false no bearer header is added, letting a caller send its own
    // Authorization header or none at all.
    static HttpReply call(const std::string& url, const std::string& method,
                          const std::string& path, std::optional<std::string> body = std::nullopt,
                          std::vector<std::string> headers = {}, bool withKey = true) {
        HttpRequest request;
        request.method = method;
        request.url = url + path;
        request.body = std::move(body);
        request.headers = std::move(headers);
        request.pathAsIs = true;
        if (withKey) request.headers.push_back(bearer(kKey));
        return quorel::testing::send(request);
    }
    static HttpReply putMetadata(const std::string& url, const std::string& id,
                                 const std::string& body) {
        return call(url, "PUT", "/v1/archive/recordings/" + id, body,
                    {"Content-Type: application/json"});
    }
    static HttpReply putSegment(const std::string& url, const std::string& id,
                                const std::string& kind, std::uint64_t sequence,
                                const std::string& bytes, const SegmentHeaders& headers) {
        return call(url, "PUT", segmentPath(id, kind, std::to_string(sequence)), bytes,
                    headers.lines());
    }
    // Any status other than 200, including 404 for an unknown recording, yields a null json, so
    // callers can test is_null instead of parsing an error body.
    static json recording(const std::string& url, const std::string& id) {
        const auto reply = call(url, "GET", "/v1/archive/recordings/" + id);
        return reply.status == 200 ? reply.json() : json();
    }
};

// Used only in failure messages: a reply that never arrived shows the curl error instead of a
// meaningless status 0.
std::string describe(const HttpReply& reply) {
    return reply.answered() ? std::to_string(reply.status) + " " + reply.body
                            : "no answer: " + reply.curlError;
}

// Every route, including ones that would answer 404, 405 or 400, must answer 401 first when the
// key is wrong or absent, so authorization is checked before routing. 8 calls times 8 refused
// headers make 64 refused requests, which is why settings() raises keyAttempts.
TEST_F(ArchiveServerTest, EveryRequestNeedsTheKey) {
    LiveServer server(settings());
    const std::string segment = randomBytes(1000, 1);
    struct Call {
        std::string method, path;
        std::optional<std::string> body;
        std::vector<std::string> headers;
        long authorizedStatus;
    };
    // In this order, the authorized calls succeed one after the other.
    const std::vector<Call> calls = {
        {"GET", "/v1/projects", std::nullopt, {}, 200},
        {"PUT",
         "/v1/archive/recordings/" + std::string(kId),
         kMetadata,
         {"Content-Type: application/json"},
         201},
        {"PUT", segmentPath(kId, "microphone", "0"), segment, headersFor(segment).lines(), 201},
        {"GET", "/v1/archive/recordings/" + std::string(kId), std::nullopt, {}, 200},
        {"GET", "/v1/archive/recordings", std::nullopt, {}, 200},
        {"GET", "/v1/nothing", std::nullopt, {}, 404},
        {"DELETE", "/v1/archive/recordings/" + std::string(kId), std::nullopt, {}, 405},
        {"PUT", "/v1/archive/recordings/..%2Fx", kMetadata, {}, 400},
    };
    // Held as std::string so the prefix, suffix and substring variants below can be built from it.
    const std::string key = kKey;
    // Each entry is wrong in exactly one way: a missing header, another token, a token with one
    // character added or removed, another scheme, no scheme, no token, or the key under a
    // different header name.
    const std::vector<std::optional<std::string>> refusedHeaders = {
        std::nullopt,
        "Authorization: Bearer wrong-key",
        "Authorization: Bearer " + key + "x",
        "Authorization: Bearer " + key.substr(0, key.size() - 1),
        "Authorization: Basic " + key,
        "Authorization: " + key,
        "Authorization: Bearer",
        "X-Api-Key: " + key,
    };
    for (const auto& c : calls) {
        for (const auto& authorization : refusedHeaders) {
            auto headers = c.headers;
            if (authorization) headers.push_back(*authorization);
            const auto reply =
                call(server.url(), c.method, c.path, c.body, headers, /*withKey=*/false);
            const std::string what =
                c.method + " " + c.path + " with " + authorization.value_or("no key");
            EXPECT_EQ(reply.status, 401) << what << ": " << describe(reply);
            EXPECT_TRUE(reply.json()["error"].is_string()) << what;
            EXPECT_TRUE(reply.header("www-authenticate").has_value()) << what;
            // The key must never be echoed, not even when it was sent under the wrong scheme or
            // header name.
            EXPECT_EQ(reply.body.find(key), std::string::npos) << what;
        }
    }
    // std::filesystem::is_empty throws when the directory does not exist, so this check also needs
    // storage to exist by this point.
    EXPECT_TRUE(std::filesystem::is_empty(storage)) << "a refused request stored something";

    // The authorized pass runs in list order: the metadata PUT creates the recording, the segment
    // PUT then finds it, and the GETs see both; reordering the list would change the expected
    // statuses.
    for (const auto& c : calls) {
        const auto reply = call(server.url(), c.method, c.path, c.body, c.headers);
        EXPECT_EQ(reply.status, c.authorizedStatus)
            << c.method << " " << c.path << ": " << describe(reply);
    }
    // The scheme name is matched without regard to case: "bearer" is accepted like "Bearer".
    const auto lowerCaseScheme = call(server.url(), "GET", "/v1/projects", std::nullopt,
                                      {"Authorization: bearer " + key}, /*withKey=*/false);
    EXPECT_EQ(lowerCaseScheme.status, 200) << describe(lowerCaseScheme);
}

// Checks both the replies and the files on disk, so a server that answered correctly but stored
// re-encoded data would still fail.
TEST_F(ArchiveServerTest, MetadataThenSegmentsAreStoredByteForByte) {
    LiveServer server(settings());
    const auto created = putMetadata(server.url(), kId, kMetadata);
    ASSERT_EQ(created.status, 201) << describe(created);
    // The answer names the recording's page with its token, the link the inspection GET gives.
    const std::string link = created.json().value("pageLink", "");
    EXPECT_EQ(created.json(), (json{{"id", kId}, {"pageLink", link}, {"status", "created"}}));
    EXPECT_TRUE(link.starts_with(std::string("/archive/") + kId + "?token=")) << link;
    EXPECT_EQ(created.header("content-type"), "application/json");

    struct Sent {
        std::string kind;
        std::uint64_t sequence;
        std::string bytes;
    };
    std::vector<Sent> sent;
    // Interleaves two kinds, so one kind's numbering must not disturb the other's. Sizes and frame
    // ranges follow from the sequence: microphone 1 gets 301000 bytes from seed 1 and startFrame
    // 1440000, exactly what the inspection entry below expects.
    for (const auto& [kind, sequence] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"microphone", 0}, {"microphone", 1}, {"system", 0}, {"microphone", 2}}) {
        sent.push_back({kind, sequence,
                        randomBytes(300000 + sequence * 1000, static_cast<unsigned>(sent.size()))});
        const auto& s = sent.back();
        const auto reply = putSegment(server.url(), kId, s.kind, s.sequence, s.bytes,
                                      headersFor(s.bytes, s.sequence * 1440000, 1440000));
        ASSERT_EQ(reply.status, 201) << describe(reply);
        EXPECT_EQ(reply.json()["sha256"], ContentDigest::sha256Hex(s.bytes));
        EXPECT_EQ(reply.json()["byteSize"], s.bytes.size());
        EXPECT_EQ(reply.json()["status"], "created");
    }

    for (const auto& s : sent) {
        char name[16];
        // Files are named by the sequence padded to six digits, for example sequence 2 becomes
        // "000002.m4a" under storage/<id>/microphone.
        std::snprintf(name, sizeof name, "%06llu.m4a", static_cast<unsigned long long>(s.sequence));
        EXPECT_EQ(readFile(storage / kId / s.kind / name), s.bytes) << s.kind << " " << s.sequence;
    }
    // kMetadata escapes its slashes as "\/", which re-serializing the parsed JSON would not
    // reproduce, so equality here shows the body was written as received rather than parsed and
    // dumped.
    EXPECT_EQ(readFile(storage / kId / "metadata.json"), kMetadata);

    const json state = recording(server.url(), kId);
    // Compared as parsed JSON, because the inspection reply embeds the metadata as an object, not
    // as the stored text.
    EXPECT_EQ(state["metadata"], json::parse(kMetadata));
    EXPECT_EQ(state["metadataSha256"], ContentDigest::sha256Hex(kMetadata));
    EXPECT_EQ(state["pageLink"], link);
    ASSERT_EQ(state["segments"]["microphone"].size(), 3u) << state.dump();
    ASSERT_EQ(state["segments"]["system"].size(), 1u) << state.dump();
    // A kind only appears under "segments" once it has a segment; "mixed" got none.
    EXPECT_FALSE(state["segments"].contains("mixed"));
    const json& second = state["segments"]["microphone"][1];
    EXPECT_EQ(second, (json{{"sequence", 1},
                            {"byteSize", 301000},
                            {"sha256", ContentDigest::sha256Hex(sent[1].bytes)},
                            {"startFrame", 1440000},
                            {"frames", 1440000}}));
    EXPECT_EQ(call(server.url(), "GET", "/v1/archive/recordings").json(),
              (json{{"recordings", {kId}}}));

    // Newer metadata replaces the old and leaves the segments alone.
    const std::string completed =
        R"({"captureStatus":"completed","final":{"tracks":[]},"title":"Weekly"})";
    // A second PUT of metadata answers 200 with "replaced" instead of 201 with "created", keeps
    // the same page link, and overwrites metadata.json without touching the three microphone
    // segments.
    const auto replaced = putMetadata(server.url(), kId, completed);
    EXPECT_EQ(replaced.status, 200) << describe(replaced);
    EXPECT_EQ(replaced.json()["status"], "replaced");
    EXPECT_EQ(replaced.json()["pageLink"], link) << "one token per recording";
    EXPECT_EQ(readFile(storage / kId / "metadata.json"), completed);
    EXPECT_EQ(recording(server.url(), kId)["segments"]["microphone"].size(), 3u);
}

// Every case is refused, and the final checks show a refused segment leaves no directory behind
// and does not create an unknown recording.
TEST_F(ArchiveServerTest, SegmentRequestsAreChecked) {
    LiveServer server(settings());
    ASSERT_EQ(putMetadata(server.url(), kId, kMetadata).status, 201);
    const std::string bytes = randomBytes(4000, 2);
    const SegmentHeaders good = headersFor(bytes);
    // Copies the valid headers and applies one change, so each case differs from an accepted
    // request in a single header.
    auto with = [&](auto change) {
        SegmentHeaders headers = good;
        change(headers);
        return headers;
    };
    struct Case {
        std::string what, id, kind, sequence;
        SegmentHeaders headers;
        long status;
        std::string error;
    };
    // Cases are matched on a fragment of the error text, not the whole message. The 19-digit
    // sequence shows that values of that length are refused even though they would fit in 64 bits.
    const std::vector<Case> cases = {
        {"unknown kind", kId, "speaker", "0", good, 400, "track kind"},
        {"kind in capitals", kId, "Microphone", "0", good, 400, "track kind"},
        {"negative sequence", kId, "microphone", "-1", good, 400, "sequence"},
        {"sequence with a letter", kId, "microphone", "1a", good, 400, "sequence"},
        {"empty sequence", kId, "microphone", "", good, 400, "sequence"},
        {"sequence of 19 digits", kId, "microphone", "1000000000000000000", good, 400, "sequence"},
        {"no checksum", kId, "microphone", "0", with([](auto& h) { h.sha256.reset(); }), 400,
         "missing X-Content-SHA256"},
        {"short checksum", kId, "microphone", "0", with([](auto& h) { h.sha256->pop_back(); }), 400,
         "64 hexadecimal"},
        {"checksum not hex", kId, "microphone", "0",
         with([](auto& h) { h.sha256 = std::string(64, 'z'); }), 400, "64 hexadecimal"},
        {"no start frame", kId, "microphone", "0", with([](auto& h) { h.startFrame.reset(); }), 400,
         "missing X-Segment-Start-Frame"},
        {"negative frames", kId, "microphone", "0", with([](auto& h) { h.frames = "-5"; }), 400,
         "X-Segment-Frames must be"},
        {"checksum of other bytes", kId, "microphone", "0",
         with([](auto& h) { h.sha256 = ContentDigest::sha256Hex("other"); }), 422,
         "checksum mismatch"},
        {"unknown recording", "0190a1b2-0000-7000-8000-000000000000", "microphone", "0", good, 404,
         "unknown recording"},
    };
    // Every case sends the same 4000 bytes; only the path or headers differ, so each status is
    // caused by the one changed element.
    for (const auto& c : cases) {
        const auto reply = call(server.url(), "PUT", segmentPath(c.id, c.kind, c.sequence), bytes,
                                c.headers.lines());
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << describe(reply);
        const json body = reply.json();
        ASSERT_TRUE(body["error"].is_string()) << c.what << ": " << describe(reply);
        EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos)
            << c.what << ": " << reply.body;
    }
    // Besides the substring match above, the checksum error text must be exactly "checksum
    // mismatch", and the refusal must return 422, not store the segment.
    EXPECT_EQ(call(server.url(), "PUT", segmentPath(kId, "microphone", "0"), bytes,
                   with([](auto& h) { h.sha256 = ContentDigest::sha256Hex("other"); }).lines())
                  .json()["error"],
              "checksum mismatch");
    // The recording exists but has no segments at all, so the inspection reply holds an empty
    // object rather than an empty microphone list.
    EXPECT_EQ(recording(server.url(), kId)["segments"], json::object());
    EXPECT_FALSE(std::filesystem::exists(storage / kId / "microphone"));
    EXPECT_FALSE(std::filesystem::exists(storage / "0190a1b2-0000-7000-8000-000000000000"));
}

// Segment uploads are idempotent: a resend with identical bytes and frame range answers 200
// "unchanged", while any difference is refused with 409 and the first stored copy stays.
TEST_F(ArchiveServerTest, ASegmentSentAgainIsAcceptedOnlyUnchanged) {
    LiveServer server(settings());
    ASSERT_EQ(putMetadata(server.url(), kId, kMetadata).status, 201);
    const std::string original = randomBytes(10000, 3);
    const std::string other = randomBytes(10000, 4);
    const struct {
        const char* what;
        std::string bytes;
        SegmentHeaders headers;
        long status;
    } steps[] = {
        {"first time", original, headersFor(original, 1440000), 201},
        {"same again", original, headersFor(original, 1440000), 200},
        {"other content", other, headersFor(other, 1440000), 409},
        {"other frame range", original, headersFor(original, 0), 409},
        {"same once more", original, headersFor(original, 1440000), 200},
    };
    for (const auto& step : steps) {
        const auto reply = putSegment(server.url(), kId, "system", 1, step.bytes, step.headers);
        EXPECT_EQ(reply.status, step.status) << step.what << ": " << describe(reply);
        if (step.status == 409) {
            EXPECT_TRUE(reply.json()["error"].is_string()) << step.what;
        }
        if (step.status == 200) {
            EXPECT_EQ(reply.json()["status"], "unchanged") << step.what;
        }
    }
    // After the conflicting attempts the file still holds the first bytes, and only one system
    // entry exists.
    EXPECT_EQ(readFile(storage / kId / "system" / "000001.m4a"), original);
    const json segments = recording(server.url(), kId)["segments"]["system"];
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]["sha256"], ContentDigest::sha256Hex(original));
}

// A body is refused unless it is a JSON object with a string title and a known captureStatus; a
// body lacking both is reported for title first.
TEST_F(ArchiveServerTest, MetadataRequestsAreChecked) {
    LiveServer server(settings());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not valid JSON"},
        {"title=Weekly", "not valid JSON"},
        {R"([{"title":"Weekly"}])", "must be a JSON object"},
        {R"({"captureStatus":"completed"})", "\"title\""},
        {R"({"title":["Weekly"],"captureStatus":"completed"})", "\"title\""},
        {R"({"title":"Weekly"})", "\"captureStatus\""},
        {R"({"title":"Weekly","captureStatus":"done"})", "unknown captureStatus"},
    };
    for (const auto& [body, error] : cases) {
        const auto reply = putMetadata(server.url(), kId, body);
        EXPECT_EQ(reply.status, 400) << body << ": " << describe(reply);
        EXPECT_NE(reply.json()["error"].get<std::string>().find(error), std::string::npos)
            << reply.body;
    }
    // No refused metadata creates the recording: it stays unknown and storage stays empty.
    EXPECT_EQ(call(server.url(), "GET", "/v1/archive/recordings/" + std::string(kId)).status, 404);
    EXPECT_TRUE(std::filesystem::is_empty(storage));
}

// Encoded slashes, dot segments, uppercase hex, empty, 65-character and NUL ids all answer 400,
// while "a/b" answers 404 because the extra path segment matches no route at all.
TEST_F(ArchiveServerTest, BadIdsNeverReachTheFileSystem) {
    LiveServer server(settings());
    const std::string bytes = randomBytes(100, 5);
    const std::vector<std::pair<std::string, long>> cases = {
        {"/v1/archive/recordings/..%2Fx", 400},
        {"/v1/archive/recordings/..%2F..%2Fescape", 400},
        {"/v1/archive/recordings/a%2Fb", 400},
        {"/v1/archive/recordings/../x", 400},
        {"/v1/archive/recordings/..", 400},
        {"/v1/archive/recordings/%2E%2E", 400},
        {"/v1/archive/recordings/.", 400},
        {"/v1/archive/recordings/ABCDEF", 400},
        {"/v1/archive/recordings/", 400},
        {"/v1/archive/recordings/" + std::string(65, 'a'), 400},
        {"/v1/archive/recordings/%00", 400},
        {"/v1/archive/recordings/a/b", 404},
        {"/v1/archive/recordings/..%2Fx/tracks/microphone/segments/0", 400},
        {"/v1/archive/recordings/%2e%2e/tracks/microphone/segments/0", 400},
        {"/v1/archive/recordings/../../tracks/microphone/segments/0", 400},
    };
    for (const auto& [path, status] : cases) {
        // Segment paths are recognized by "/tracks/" and get a segment body and headers, so a
        // refusal cannot be blamed on a missing checksum header.
        const bool segment = path.find("/tracks/") != std::string::npos;
        const auto reply =
            segment
                ? call(server.url(), "PUT", path, bytes, headersFor(bytes).lines())
                : call(server.url(), "PUT", path, kMetadata, {"Content-Type: application/json"});
        EXPECT_EQ(reply.status, status) << path << ": " << describe(reply);
        EXPECT_TRUE(reply.json()["error"].is_string()) << path;
        // For segment routes GET answers 400 here, while UnknownPathsAndWrongMethods gets 405 for
        // GET with a valid id, so the id is checked before the method on these routes.
        EXPECT_EQ(call(server.url(), "GET", path).status, segment ? 400 : status) << "GET " << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(storage));
    // Nothing may appear beside storage either: "..%2F..%2Fescape" would resolve from storage to
    // the folder's parent, which is why that parent is checked for "escape" below.
    std::vector<std::string> besideStorage;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        besideStorage.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(besideStorage, std::vector<std::string>{"storage"});
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "escape"));
}

// Paths match exactly: a trailing slash, another version prefix or a track path without
// "/segments/<n>" gives 404. A known path with the wrong method gives 405 with an Allow header
// listing the methods that path takes.
TEST_F(ArchiveServerTest, UnknownPathsAndWrongMethods) {
    LiveServer server(settings());
    // "mixed" is used here even though it is never uploaded; the 405 answers do not depend on it.
    const std::string segment = segmentPath(kId, "mixed", "0");
    const std::vector<std::tuple<std::string, std::string, long, std::string>> cases = {
        {"GET", "/", 404, ""},
        {"GET", "/v1", 404, ""},
        {"GET", "/v1/projects/", 404, ""},
        {"GET", "/v2/projects", 404, ""},
        {"PUT", "/v1/archive/recordings/" + std::string(kId) + "/tracks/microphone", 404, ""},
        {"POST", "/v1/projects", 405, "GET, HEAD"},
        {"PUT", "/v1/projects", 405, "GET, HEAD"},
        {"OPTIONS", "/v1/projects", 405, "GET, HEAD"},
        {"PATCH", "/v1/archive/recordings", 405, "GET, HEAD"},
        {"DELETE", "/v1/archive/recordings/" + std::string(kId), 405, "GET, HEAD, PUT"},
        {"POST", "/v1/archive/recordings/" + std::string(kId), 405, "GET, HEAD, PUT"},
        {"GET", segment, 405, "PUT"},
        {"DELETE", segment, 405, "PUT"},
    };
    for (const auto& [method, path, status, allow] : cases) {
        // Methods other than GET carry a "{}" body, so the 405 is caused by the method and not by
        // a missing body.
        const auto reply = call(server.url(), method, path,
                                method == "GET" ? std::nullopt : std::optional<std::string>("{}"));
        EXPECT_EQ(reply.status, status) << method << " " << path << ": " << describe(reply);
        EXPECT_TRUE(reply.json()["error"].is_string()) << method << " " << path;
        if (!allow.empty()) {
            EXPECT_EQ(reply.header("allow"), allow) << method << " " << path;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(storage));
}

// The configured list is served as given: the non-ASCII name, the aliases, and updatedAt present
// in one entry but absent from the other all come back unchanged. A server without a list answers
// an empty array, not an error.
TEST_F(ArchiveServerTest, ProjectsComeFromTheConfiguredList) {
    const std::string list =
        R"([{"id":"p1","name":"Atlas","voiceAliases":["atlasas","atlaso"],"updatedAt":"2026-03-01T10:00:00Z"},)"
        R"({"id":"p2","name":"Vėjas","voiceAliases":[]}])";
    auto s = settings();
    s.projects = ProjectList::fromJson(list);
    LiveServer server(std::move(s));
    const auto reply = call(server.url(), "GET", "/v1/projects");
    ASSERT_EQ(reply.status, 200) << describe(reply);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.json(), (json{{"projects", json::parse(list)}}));

    LiveServer empty(settings());
    EXPECT_EQ(call(empty.url(), "GET", "/v1/projects").json(), (json{{"projects", json::array()}}));
}

// The limit includes its boundary: a 4096-byte segment fits and a 4097-byte one gets 413. An
// oversized metadata body is refused before anything is created, so storage stays empty.
TEST_F(ArchiveServerTest, BodiesOverTheLimitAreRefused) {
    auto s = settings();
    s.maxBodyBytes = 4096;
    LiveServer server(std::move(s));
    const std::string longTitle =
        R"({"title":")" + std::string(5000, 'x') + R"(","captureStatus":"recording"})";
    const auto tooLong = putMetadata(server.url(), kId, longTitle);
    EXPECT_EQ(tooLong.status, 413) << describe(tooLong);
    EXPECT_EQ(tooLong.json()["error"], "request body too large");
    EXPECT_TRUE(std::filesystem::is_empty(storage));

    ASSERT_EQ(putMetadata(server.url(), kId, kMetadata).status, 201);
    const std::string fits = randomBytes(4096, 6), over = randomBytes(4097, 7);
    EXPECT_EQ(putSegment(server.url(), kId, "microphone", 0, fits, headersFor(fits)).status, 201);
    EXPECT_EQ(putSegment(server.url(), kId, "microphone", 1, over, headersFor(over)).status, 413);
    EXPECT_EQ(recording(server.url(), kId)["segments"]["microphone"].size(), 1u);
}

using quorel::testing::makeCertificate;

TEST_F(ArchiveServerTest, HttpsServesOnlyClientsThatTrustItsCertificate) {
    // Each call writes a certificate and a matching key named <name>-key.pem into the folder, as
    // the key paths here and in the next test use.
    const auto certificate = makeCertificate(folder.path(), "server");
    const auto stranger = makeCertificate(folder.path(), "stranger");
    auto s = settings();
    s.certFile = certificate;
    s.certKeyFile = folder / "server-key.pem";
    LiveServer server(std::move(s));
    ASSERT_TRUE(server.server().isTls());
    ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();

    // Keeps the host and port of the server's URL but replaces the scheme, and caFile chooses
    // which certificate the client trusts; nullopt leaves curl's default trust, which does not
    // include this certificate.
    auto put = [&](std::optional<std::filesystem::path> trust, const std::string& scheme) {
        HttpRequest request;
        request.method = "PUT";
        request.url = scheme + server.url().substr(server.url().find("://")) +
                      "/v1/archive/recordings/" + kId;
        request.headers = {bearer(kKey), "Content-Type: application/json"};
        request.body = kMetadata;
        request.caFile = std::move(trust);
        return quorel::testing::send(request);
    };
    const auto untrusted = put(stranger, "https");
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << describe(untrusted);
    const auto systemTrust = put(std::nullopt, "https");
    EXPECT_EQ(systemTrust.code, CURLE_PEER_FAILED_VERIFICATION) << describe(systemTrust);
    const auto plain = put(std::nullopt, "http");
    // Plain HTTP to the TLS port may fail in any way, without an answer or with an error status;
    // only a 2xx answer would fail the test.
    EXPECT_FALSE(plain.answered() && plain.status >= 200 && plain.status < 300) << describe(plain);
    EXPECT_TRUE(std::filesystem::is_empty(storage)) << "a refused client's request was stored";

    const auto trusted = put(certificate, "https");
    EXPECT_EQ(trusted.status, 201) << describe(trusted);
    EXPECT_EQ(readFile(storage / kId / "metadata.json"), kMetadata);
}

// The constructor itself must throw std::runtime_error when the certificate or key file is
// missing, the certificate does not parse, or the key belongs to another certificate.
TEST_F(ArchiveServerTest, AServerWithoutAUsableCertificateDoesNotStart) {
    const auto certificate = makeCertificate(folder.path(), "one");
    makeCertificate(folder.path(), "two");
    writeFile(folder / "garbage.pem", "not a certificate");
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cases = {
        {folder / "missing.pem", folder / "one-key.pem"},
        {certificate, folder / "missing.pem"},
        {folder / "garbage.pem", folder / "one-key.pem"},
        {certificate, folder / "two-key.pem"},  // a key that is not the certificate's
    };
    for (const auto& [cert, key] : cases) {
        auto s = settings();
        s.certFile = cert;
        s.certKeyFile = key;
        EXPECT_THROW(ArchiveServer(AccessKey::fromText(kKey), std::move(s)), std::runtime_error)
            << cert << " " << key;
    }
}

// The outcome of one request as text: the status, or "drop" for a connection closed unanswered.
std::string outcome(const HttpReply& reply) {
    // CURLE_GOT_NOTHING means the connection closed without any reply, the injected drop. Any
    // other curl failure is reported as "error ...", which the fault test's last branch rejects.
    if (!reply.answered())
        return reply.code == CURLE_GOT_NOTHING ? "drop" : "error " + reply.curlError;
    return std::to_string(reply.status);
}

// Each run gets its own folder, so the two runs with the same seed start from identical empty
// storage and can be compared outcome for outcome.
TEST_F(ArchiveServerTest, SeededFaultsRepeatAndStoreNothing) {
    // Alternating metadata and segment uploads of one recording through a server that fails half
    // of them; returns each request's outcome after checking that the store holds exactly what
    // was acknowledged.
    auto run = [&](std::uint64_t seed) {
        TestFolder runFolder;
        const auto runStorage = runFolder / "storage";
        auto s = settings();
        s.storage = runStorage;
        s.faultRate = 0.5;
        s.faults = {FaultInjector::Kind::serverError, FaultInjector::Kind::rateLimit,
                    FaultInjector::Kind::drop};
        s.seed = seed;
        LiveServer server(std::move(s));
        EXPECT_EQ(server.server().faultSeed(), seed);

        std::vector<std::string> outcomes;
        std::set<std::uint64_t> acknowledged;
        std::optional<std::string> latestMetadata;
        // Even i uploads metadata titled "take i" and odd i uploads microphone segment i, so if
        // i=0 is faulted, the segment at i=1 finds no recording and gets 404, the case the last
        // branch accepts.
        for (std::uint64_t i = 0; i < 40; ++i) {
            HttpReply reply;
            const std::string metadata =
                R"({"captureStatus":"recording","title":"take )" + std::to_string(i) + "\"}";
            const std::string bytes = randomBytes(2000, static_cast<unsigned>(i));
            reply = i % 2 == 0
                        ? putMetadata(server.url(), kId, metadata)
                        : putSegment(server.url(), kId, "microphone", i, bytes, headersFor(bytes));
            const std::string result = outcome(reply);
            outcomes.push_back(result);
            if (result == "429") {
                EXPECT_EQ(reply.header("retry-after"), "1");
                EXPECT_EQ(reply.json(), (json{{"error", "injected"}}));
            } else if (result[0] == '5') {
                EXPECT_TRUE(result == "500" || result == "502" || result == "503") << result;
                EXPECT_EQ(reply.json(), (json{{"error", "injected"}}));
                EXPECT_EQ(reply.header("x-quorel-fault"), "5xx");
            } else if (result == "200" || result == "201") {
                if (i % 2 == 0)
                    latestMetadata = metadata;
                else
                    acknowledged.insert(i);
            } else {
                EXPECT_TRUE(result == "drop" || result == "404")
                    << "request " << i << ": " << describe(reply);
            }
        }
        // The inspection request is never faulted.
        const json state = recording(server.url(), kId);
        // If no metadata PUT was ever acknowledged, the recording must not exist at all, which
        // recording() reports as null.
        if (!latestMetadata) {
            EXPECT_TRUE(state.is_null());
            return outcomes;
        }
        EXPECT_EQ(state["metadata"], json::parse(*latestMetadata));
        std::set<std::uint64_t> stored;
        for (const auto& segment : state["segments"]["microphone"])
            stored.insert(segment["sequence"].get<std::uint64_t>());
        EXPECT_EQ(stored, acknowledged)
            << "a faulted request stored something, or an acknowledged one did not";
        // The directory may be missing when no segment was acknowledged. Otherwise it must hold
        // exactly two entries per acknowledged segment, for example 14 for 7 segments, so faulted
        // uploads left no partial files.
        std::size_t files = 0;
        if (std::filesystem::exists(runStorage / kId / "microphone")) {
            for ([[maybe_unused]] const auto& entry :
                 std::filesystem::directory_iterator(runStorage / kId / "microphone")) {
                ++files;
            }
        }
        EXPECT_EQ(files, 2 * acknowledged.size())
            << "audio and record per acknowledged segment, nothing else";
        return outcomes;
    };

    // The same seed must give the same 40 outcomes, and a different seed a different sequence, so
    // a failing sequence can be replayed from its seed.
    const auto first = run(20261213);
    EXPECT_EQ(first, run(20261213));
    EXPECT_NE(first, run(20261214));
    // This seed's sequence has every kind of outcome.
    const std::set<std::string> seen(first.begin(), first.end());
    for (const std::string expected : {"201", "429", "drop"}) {
        EXPECT_TRUE(seen.count(expected))
            << expected << " never happened: " << ::testing::PrintToString(first);
    }
    EXPECT_TRUE(seen.count("500") || seen.count("502") || seen.count("503"))
        << ::testing::PrintToString(first);
}

// Every request is delayed by 300 ms, yet each still completes. Inspection GETs, which are not
// faulted, are what the polling loop below uses.
TEST_F(ArchiveServerTest, SlowAnswersStillStoreAndDoNotHoldUpAStop) {
    auto s = settings();
    s.faultRate = 1.0;
    s.faults = {FaultInjector::Kind::slow};
    s.slowMs = 300;
    {
        LiveServer server(std::move(s));
        const auto start = std::chrono::steady_clock::now();
        const auto reply = putMetadata(server.url(), kId, kMetadata);
        EXPECT_EQ(reply.status, 201) << describe(reply);
        EXPECT_EQ(reply.header("x-quorel-fault"), "slow");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

        // A client that gives up first sees no answer, but the server still stores the segment.
        const std::string bytes = randomBytes(500, 8);
        // Its 100 ms timeout is shorter than the 300 ms delay, so curl gives up first; the polling
        // afterwards waits up to 100 times 20 ms for the segment to appear anyway.
        HttpRequest impatient;
        impatient.method = "PUT";
        impatient.url = server.url() + segmentPath(kId, "mixed", "0");
        impatient.headers = headersFor(bytes).lines();
        impatient.headers.push_back(bearer(kKey));
        impatient.body = bytes;
        impatient.timeout = 100ms;
        EXPECT_EQ(quorel::testing::send(impatient).code, CURLE_OPERATION_TIMEDOUT);
        bool stored = false;
        for (int i = 0; i < 100 && !stored; ++i) {
            std::this_thread::sleep_for(20ms);
            stored = recording(server.url(), kId)["segments"].contains("mixed");
        }
        EXPECT_TRUE(stored);
    }

    auto patient = settings();
    patient.faultRate = 1.0;
    patient.faults = {FaultInjector::Kind::slow};
    patient.slowMs = 60000;
    // Held by pointer so the server can be destroyed while the client thread is still waiting on
    // its 60-second delay.
    auto server = std::make_unique<LiveServer>(std::move(patient));
    HttpReply reply;
    std::thread client([&] {
        reply = putMetadata(server->url(), "0190a1b2-0000-7000-8000-000000000001", kMetadata);
    });
    // Gives the client time to send its request and reach the delay before the server is
    // destroyed.
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    server.reset();  // stop() and wait for run() to return
    // The 60-second delay far exceeds this 5-second bound, so stopping must end the wait early;
    // the 201 checked below shows the request is still answered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    client.join();
    EXPECT_EQ(reply.status, 201) << "the request in progress is finished, not cut off: "
                                 << describe(reply);
}

// Twelve requests each delayed 1.5 s are in flight while five unfaulted GETs must finish within
// 700 ms, which only works if a delayed answer does not occupy a worker thread.
TEST_F(ArchiveServerTest, SlowAnswersHoldNoThreadFromOtherClients) {
    auto s = settings();
    s.faultRate = 1.0;
    s.faults = {FaultInjector::Kind::slow};
    s.slowMs = 1500;
    LiveServer server(std::move(s));
    // More slow answers at once than the server has threads.
    std::vector<std::thread> slowClients;
    std::atomic<int> slowAnswered{0};
    for (int i = 0; i < 12; ++i) {
        slowClients.emplace_back([&, i] {
            // Gives each client its own recording: i=0 ends in "...000000000010" and i=11 in
            // "...000000000021", keeping every id at 36 characters.
            const std::string id = "0190a1b2-0000-7000-8000-0000000000" + std::to_string(10 + i);
            const auto reply = putMetadata(server.url(), id, kMetadata);
            if (reply.status == 201 && reply.header("x-quorel-fault") == "slow") ++slowAnswered;
        });
    }
    std::this_thread::sleep_for(300ms);
    // Inspection requests are never faulted: they are answered at once meanwhile.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call(server.url(), "GET", "/v1/archive/recordings").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
    for (auto& client : slowClients) client.join();
    EXPECT_EQ(slowAnswered, 12);
}

// The server lives in an inner scope so it has stopped, and written its "stopped" line, before the
// log is read.
TEST_F(ArchiveServerTest, TheRequestLogHasOneLinePerRequestAndNeverTheKey) {
    const auto logFile = folder / "requests.log";
    const std::string bytes = randomBytes(777, 9);
    {
        auto s = settings();
        s.log = RequestLog::open(logFile);
        s.faultRate = 0;
        LiveServer server(std::move(s));
        EXPECT_EQ(putMetadata(server.url(), kId, kMetadata).status, 201);
        EXPECT_EQ(putSegment(server.url(), kId, "microphone", 0, bytes, headersFor(bytes)).status,
                  201);
        // The key is sent only in the query string, with a wrong bearer token; the expected log
        // line shows the path without its query, so neither secret is written.
        EXPECT_EQ(call(server.url(), "GET", "/v1/projects?key=" + std::string(kKey), std::nullopt,
                       {"Authorization: Bearer wrong-secret-9"}, false)
                      .status,
                  401);
        EXPECT_EQ(call(server.url(), "GET", "/v1/projects", std::nullopt, {}, false).status, 401);
        EXPECT_EQ(call(server.url(), "GET", "/v1/nothing").status, 404);
    }
    const std::string log = readFile(logFile);
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-secret-9"), std::string::npos) << log;

    // Each line starts with a UTC timestamp to the millisecond followed by a space.
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
    const std::string segment = segmentPath(kId, "microphone", "0");
    // in= counts request body bytes: the metadata length, 777 for the segment, and 0 for the GETs;
    // out= varies, so it is matched as any number. The whole log must match, so no extra lines are
    // allowed.
    const std::regex expected(time + "listening on http://127\\.0\\.0\\.1:\\d+\n" + time +
                              "127\\.0\\.0\\.1 PUT /v1/archive/recordings/" + kId +
                              " 201 in=" + std::to_string(kMetadata.size()) + " out=\\d+\n" + time +
                              "127\\.0\\.0\\.1 PUT " + segment + " 201 in=777 out=\\d+\n" + time +
                              "127\\.0\\.0\\.1 GET /v1/projects 401 in=0 out=\\d+\n" + time +
                              "127\\.0\\.0\\.1 GET /v1/projects 401 in=0 out=\\d+\n" + time +
                              "127\\.0\\.0\\.1 GET /v1/nothing 404 in=0 out=\\d+\n" + time +
                              "stopped\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// Six clients send five segments each, with sequences client*5+n covering 0 to 29 without overlap,
// so all 30 must be created; a lost or rejected concurrent upload would lower both counts.
TEST_F(ArchiveServerTest, ParallelUploadsAreAllStored) {
    LiveServer server(settings());
    ASSERT_EQ(putMetadata(server.url(), kId, kMetadata).status, 201);
    std::atomic<int> created{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 6; ++client) {
        clients.emplace_back([&, client] {
            for (int n = 0; n < 5; ++n) {
                const std::uint64_t sequence = static_cast<std::uint64_t>(client * 5 + n);
                const std::string bytes =
                    randomBytes(20000, static_cast<unsigned>(sequence) + 1000);
                if (putSegment(server.url(), kId, "microphone", sequence, bytes, headersFor(bytes))
                        .status == 201)
                    ++created;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(created, 30);
    EXPECT_EQ(recording(server.url(), kId)["segments"]["microphone"].size(), 30u);
}

// Driven directly without ServerThread: bind takes port 0 for a free port, and a stop that comes
// before run must still make run return.
TEST_F(ArchiveServerTest, StopBeforeRunMakesRunReturnAtOnce) {
    ArchiveServer server(AccessKey::fromText(kKey), settings());
    server.bind("127.0.0.1", 0);
    server.stop();
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        server.run();
        returned = true;
    });
    // Waits at most 250 times 20 ms, about 5 s; if run has not returned, stop is called again so
    // that join cannot hang the test.
    for (int i = 0; i < 250 && !returned; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(returned);
    if (!returned) server.stop();
    runner.join();
}

}  // namespace
}  // namespace quorel::archive_server
