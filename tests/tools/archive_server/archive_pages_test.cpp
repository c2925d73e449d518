// The recordings' web pages served by the archive server in this process, driven by an independent
// HTTP client (libcurl): what a page shows and how it escapes it, who may open it, that nothing of
// another recording or outside the store is reachable through it, and ranges of segment audio.
// archive_page_browser_test.cpp plays the page in a real browser.

#include <gtest/gtest.h>

#include <regex>

#include "archive_server/content_digest.h"
#include "test_folder.h"
#include "tools/archive_server/http_test_client.h"
#include "tools/archive_server/server_thread.h"
#include "tools/archive_server/test_certificate.h"

namespace quorel::archive_server {
namespace {

using nlohmann::json;
using quorel::testing::bearer;
using quorel::testing::HttpReply;
using quorel::testing::HttpRequest;
using quorel::testing::ServerThread;
using quorel::testing::TestFolder;

// The API key the server is started with. Every bearer header, key-form post and upload uses it,
// and the last checks of the reachability test require that it never appears in the request log.
constexpr const char* kKey = "page-test-key-51c2";
// The two ids differ only in their last character, so any match that ignores part of an id would
// let access to one recording open the other.
constexpr const char* kIdA = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kIdB = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";

// Failure text for assertions: the status and at most the first 400 bytes of the body, or
// libcurl's error when no answer came back at all.
std::string describe(const HttpReply& reply) {
    return reply.answered() ? std::to_string(reply.status) + " " + reply.body.substr(0, 400)
                            : "no answer: " + reply.curlError;
}

// Sends one request to `url` + `path` and returns the reply. Headers and an optional body are
// passed through unchanged, so each case states exactly what the server sees.
HttpReply call(const std::string& url, const std::string& method, const std::string& path,
               std::vector<std::string> headers = {},
               std::optional<std::string> body = std::nullopt) {
    HttpRequest request;
    request.method = method;
    request.url = url + path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    // Asks the client to send the path as written, so that dot segments and encoded slashes reach
    // the server instead of being resolved by the client first.
    request.pathAsIs = true;
    return quorel::testing::send(request);
}

// Segment bytes that differ per recording, track and sequence, so a wrong answer shows.
std::string segmentBytes(const std::string& id, const std::string& kind, std::uint64_t sequence) {
    // Repeats "id/kind/sequence;" until there are at least 5000 bytes. For a 36-character id with
    // "microphone" and sequence 0, each unit is 50 bytes, so 100 units give exactly 5000 bytes.
    // With "system", 46-byte units need 109 repeats, giving 5014 bytes.
    std::string bytes;
    while (bytes.size() < 5000) bytes += id + "/" + kind + "/" + std::to_string(sequence) + ";";
    return bytes;
}

// Each test gets a fresh TestFolder. The store lives in its "storage" subfolder, so nothing left
// by one test is visible to another.
class ArchivePagesTest : public ::testing::Test {
  protected:
    TestFolder folder;

    ArchiveServer::Settings settings() {
        ArchiveServer::Settings s;
        // Later checks read files straight from this folder, for example storage/<id>/page-token,
        // so the layout under it is part of what is tested.
        s.storage = folder / "storage";
        // These tests send wrong keys on purpose, many from one address; the limit on them has
        // a test of its own.
        s.keyAttempts = 100000;
        return s;
    }

    // Stores a recording through the upload API: the metadata, then the given segments of each
    // track (30 s each at 48 kHz, the last 5 s), in the order given.
    static void upload(const std::string& url, const std::string& id, const json& metadata,
                       const std::vector<std::pair<std::string, std::uint64_t>>& segments) {
        // The metadata must be stored first and answered with 201. The segment uploads that follow
        // are against a recording that already exists.
        const auto stored = call(url, "PUT", "/v1/archive/recordings/" + id,
                                 {bearer(kKey), "Content-Type: application/json"}, metadata.dump());
        ASSERT_EQ(stored.status, 201) << describe(stored);
        // Segments go up in the order the caller lists them. Some tests rely on this to upload out
        // of order and then check that the page sorts them.
        for (const auto& [kind, sequence] : segments) {
            const std::string bytes = segmentBytes(id, kind, sequence);
            // The start frame is sequence × 1440000, that is 30 s at 48000 Hz. Sequence 2 starts
            // at frame 2880000, which is 60 s, and has 240000 frames, which is 5 s. So three
            // segments cover 65 s, matching durationMs 65000. The SHA-256 header is computed over
            // the exact bytes sent.
            const auto reply =
                call(url, "PUT",
                     "/v1/archive/recordings/" + id + "/tracks/" + kind + "/segments/" +
                         std::to_string(sequence),
                     {bearer(kKey), "Content-Type: audio/mp4",
                      "X-Content-SHA256: " + ContentDigest::sha256Hex(bytes),
                      "X-Segment-Start-Frame: " + std::to_string(sequence * 1440000),
                      "X-Segment-Frames: " + std::to_string(sequence == 2 ? 240000 : 1440000)},
                     bytes);
            // A failing ASSERT in this void helper only leaves the helper. The calling test goes
            // on and fails at its own next checks.
            ASSERT_EQ(reply.status, 201) << describe(reply);
        }
    }

    // Baseline metadata. durationMs 65000 is what the page shows as "1:05" and the timeline as
    // 65.0. Only the microphone track names a source device.
    static json metadata(const std::string& title) {
        return {{"title", title},
                {"captureStatus", "completed"},
                {"startedAt", "2026-12-11T20:11:55Z"},
                {"durationMs", 65000},
                {"tracks",
                 {{{"kind", "microphone"}, {"sampleRate", 48000}, {"sourceDevice", "Desk mic"}},
                  {{"kind", "system"}, {"sampleRate", 48000}}}},
                {"events", json::array()}};
    }

    // Two recordings, A and B, each with two segments per track.
    void uploadTwo(const std::string& url) {
        // A and B differ only in title and segment bytes. Each has sequences 0 and 1 per track, so
        // a request for sequence 2 has nothing to find.
        for (const char* id : {kIdA, kIdB}) {
            upload(url, id, metadata(std::string("Title of ") + id),
                   {{"microphone", 0}, {"system", 0}, {"microphone", 1}, {"system", 1}});
        }
    }

    // The recording's page token, from the link the inspection API gives out.
    static std::string tokenOf(const std::string& url, const std::string& id) {
        // Asks the inspection API, with the bearer key, for the recording's details.
        const auto reply = call(url, "GET", "/v1/archive/recordings/" + id, {bearer(kKey)});
        const std::string link = reply.json().value("pageLink", "");
        const std::string prefix = "/archive/" + id + "?token=";
        // rfind with position 0 only matches at the start, so this holds only when the link begins
        // with the prefix.
        EXPECT_EQ(link.rfind(prefix, 0), 0u) << describe(reply);
        // Returns empty rather than calling substr past the prefix when the link is missing or
        // ends at the prefix.
        return link.size() > prefix.size() ? link.substr(prefix.size()) : std::string();
    }

    // Builds the Cookie header a browser would send back after the server's 303 sets quorel_page.
    static std::string cookieFor(const std::string& token) {
        return "Cookie: quorel_page=" + token;
    }
};

// The JSON in the page's <script type="application/json" id="timeline"> block.
json timelineOf(const std::string& html) {
    // The page embeds its timeline as JSON between this exact opening tag and the next closing
    // script tag.
    const std::string start = "<script type=\"application/json\" id=\"timeline\">";
    const auto from = html.find(start);
    // With no timeline block this returns a null value, so callers' is_object checks fail and
    // print the HTML.
    if (from == std::string::npos) return json();
    const auto to = html.find("</script>", from);
    // Parsing with exceptions turned off yields a discarded value on malformed JSON instead of
    // throwing out of the test.
    return json::parse(html.substr(from + start.size(), to - from - start.size()), nullptr, false);
}

TEST_F(ArchivePagesTest, ThePageShowsTheRecordingWithEveryTextEscaped) {
    ServerThread server(kKey, settings());
    // The title holds <, >, &, " and ', so each of the five has to come back as an entity.
    json hostile = metadata("<script>alert('title')</script> & \"Q4\"");
    hostile["projectName"] = "</dd><img src=x onerror=alert(1)>";
    hostile["projectId"] = "p-1";
    // The device name is shown on the page too, so markup in it is checked the same way.
    hostile["tracks"][0]["sourceDevice"] = "Mic <b>\"USB\"</b>";
    // Uploaded out of order, with the microphone's last segment missing so far.
    upload(server.url(), kIdA, hostile,
           {{"system", 2}, {"microphone", 1}, {"system", 0}, {"microphone", 0}, {"system", 1}});

    // The bearer key alone opens the page; no cookie is needed for this check.
    const auto reply = call(server.url(), "GET", "/archive/" + std::string(kIdA), {bearer(kKey)});
    ASSERT_EQ(reply.status, 200) << describe(reply);
    // Each header is checked exactly. A missing header yields an empty optional and fails the
    // comparison.
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_EQ(reply.header("referrer-policy"), "no-referrer");
    const std::string& html = reply.body;

    // Expected text in escaped form, for example ' becomes &#39; and " becomes &quot;. The list
    // also holds the start time as date, time and UTC, the 1:05 duration, the capture status and
    // both track headings.
    for (const char* shown :
         {"&lt;script&gt;alert(&#39;title&#39;)&lt;/script&gt; &amp; &quot;Q4&quot;",
          "&lt;/dd&gt;&lt;img src=x onerror=alert(1)&gt;", "Mic &lt;b&gt;&quot;USB&quot;&lt;/b&gt;",
          "2026-12-11 20:11:55 UTC", "<dd id=\"duration\">1:05</dd>", "Completed",
          "<h2>Microphone</h2>", "<h2>System audio</h2>"}) {
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    }
    // "<script>alert" is used instead of "<script" because the page has its own script tag, which
    // carries a nonce.
    for (const char* raw : {"<script>alert", "<img", "<b>"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;

    // The only script that may run carries the nonce the policy names.
    const std::string policy = reply.header("content-security-policy").value_or("");
    // The policy must name a nonce of exactly 32 lowercase hex characters.
    std::smatch nonce;
    ASSERT_TRUE(std::regex_search(policy, nonce, std::regex("script-src 'nonce-([0-9a-f]{32})'")))
        << policy;
    // default-src 'none' means anything the policy does not allow explicitly is blocked.
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    // The page's own script tag carries the same nonce that the policy names.
    EXPECT_NE(html.find("<script nonce=\"" + nonce[1].str() + "\">"), std::string::npos);
    // A second request must get a different policy, so a new nonce is made for each response.
    const auto second = call(server.url(), "GET", "/archive/" + std::string(kIdA), {bearer(kKey)});
    EXPECT_NE(second.header("content-security-policy"), policy) << "the nonce was reused";

    // Each track's segments in sequence order, placed on the timeline by their start frames.
    const json timeline = timelineOf(html);
    // If the timeline cannot be found or parsed, the test stops here and prints the page.
    ASSERT_TRUE(timeline.is_object()) << html;
    // 65.0 comes from durationMs 65000, not from the segments. The microphone segments alone would
    // give 60 s.
    EXPECT_EQ(timeline["duration"], 65.0);
    ASSERT_EQ(timeline["tracks"].size(), 2u);
    const std::string base = "/archive/" + std::string(kIdA);
    // Microphone sequence 2 was never uploaded, so only two segments appear. Each start is the
    // start frame divided by 48000; for sequence 1, 1440000 / 48000 = 30.0.
    EXPECT_EQ(timeline["tracks"][0], (json{{"kind", "microphone"},
                                           {"segments",
                                            {{{"sequence", 0},
                                              {"start", 0.0},
                                              {"length", 30.0},
                                              {"url", base + "/microphone/0.m4a"}},
                                             {{"sequence", 1},
                                              {"start", 30.0},
                                              {"length", 30.0},
                                              {"url", base + "/microphone/1.m4a"}}}}}));
    EXPECT_EQ(timeline["tracks"][1]["kind"], "system");
    // System segments were uploaded in the order 2, 0, 1 but come back sorted by sequence, at 0,
    // 30 and 60 s.
    std::vector<double> starts;
    for (const auto& segment : timeline["tracks"][1]["segments"])
        starts.push_back(segment["start"]);
    EXPECT_EQ(starts, (std::vector<double>{0.0, 30.0, 60.0}));
}

TEST_F(ArchivePagesTest, ARecordingWithoutSegmentsOrEndShowsWhatItHas) {
    ServerThread server(kKey, settings());
    // A recording still in progress: empty title, no durationMs, no project, and tracks without a
    // sample rate.
    json open = {{"title", ""},
                 {"captureStatus", "recording"},
                 {"startedAt", "2026-12-11T20:11:55Z"},
                 {"tracks", {{{"kind", "microphone"}}, {{"kind", "system"}}}}};
    // Only microphone segment 0 arrives, 1440000 frames, so the page's duration of 0:30 is the one
    // segment that has arrived.
    upload(server.url(), kIdA, open, {{"microphone", 0}});
    const auto reply = call(server.url(), "GET", "/archive/" + std::string(kIdA), {bearer(kKey)});
    ASSERT_EQ(reply.status, 200) << describe(reply);
    // No durationMs yet: the duration is what has arrived. No project: "None".
    EXPECT_NE(reply.body.find("<dd id=\"duration\">0:30</dd>"), std::string::npos);
    EXPECT_NE(reply.body.find("<dd id=\"project\">None</dd>"), std::string::npos);
    EXPECT_NE(reply.body.find("Still recording"), std::string::npos);
    // A track with no segments is marked empty in the markup, and its timeline segment list is an
    // empty array.
    EXPECT_NE(reply.body.find("id=\"track-system\" data-kind=\"system\" data-state=\"empty\""),
              std::string::npos);
    EXPECT_EQ(timelineOf(reply.body)["tracks"][1]["segments"], json::array());
}

TEST_F(ArchivePagesTest, AccessIsGrantedPerRecordingAndNeverFromAKeyInTheAddress) {
    ServerThread server(kKey, settings());
    uploadTwo(server.url());
    // Each recording has its own token, and asking twice returns the same one, so a link given out
    // earlier keeps working.
    const std::string tokenA = tokenOf(server.url(), kIdA);
    const std::string tokenB = tokenOf(server.url(), kIdB);
    ASSERT_NE(tokenA, tokenB);
    EXPECT_EQ(tokenOf(server.url(), kIdA), tokenA) << "a recording's token changed";

    const std::string a = std::string("/archive/") + kIdA;
    const std::string b = std::string("/archive/") + kIdB;
    // Has the same shape as a real id but was never uploaded.
    const std::string unknown = "/archive/0190a1b2-c3d4-7e5f-8a9b-000000000000";
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    struct Case {
        std::string what, method, path;
        std::vector<std::string> headers;
        std::optional<std::string> body;
        long status;
        std::string opens;  // the id whose page cookie is set, or empty
    };
    // Without credentials, an unknown id answers 401 just like a known one. Only with the API key
    // does it become 404. Tokens and keys in the query never grant anything except a valid token
    // link to its own page. Audio opens only by cookie, and when two quorel_page values are sent,
    // the one for B opens B.
    const std::vector<Case> cases = {
        {"no access: the key form", "GET", a, {}, {}, 401, ""},
        {"an unknown id looks the same", "GET", unknown, {}, {}, 401, ""},
        {"the key in the address is not taken", "GET", a + "?key=" + kKey, {}, {}, 401, ""},
        {"nor as a token", "GET", a + "?token=" + kKey, {}, {}, 401, ""},
        {"the token link", "GET", a + "?token=" + tokenA, {}, {}, 303, kIdA},
        {"another recording's token", "GET", b + "?token=" + tokenA, {}, {}, 401, ""},
        {"a token for an unknown id", "GET", unknown + "?token=" + tokenA, {}, {}, 401, ""},
        {"the cookie", "GET", a, {cookieFor(tokenA)}, {}, 200, ""},
        {"the cookie of another recording", "GET", b, {cookieFor(tokenA)}, {}, 401, ""},
        {"both cookies",
         "GET",
         b,
         {"Cookie: quorel_page=" + tokenA + "; quorel_page=" + tokenB},
         {},
         200,
         ""},
        {"a cookie that is not a token", "GET", a, {"Cookie: quorel_page="}, {}, 401, ""},
        {"the API key as a header", "GET", a, {bearer(kKey)}, {}, 200, ""},
        {"a wrong API key", "GET", a, {bearer("wrong")}, {}, 401, ""},
        {"the API key for an unknown id", "GET", unknown, {bearer(kKey)}, {}, 404, ""},
        {"the key form answered", "POST", a, {form}, "key=" + std::string(kKey), 303, kIdA},
        {"the key form with a wrong key", "POST", a, {form}, "key=nope", 401, ""},
        {"the key form without a key", "POST", a, {form}, "other=1", 401, ""},
        {"the key form for an unknown id",
         "POST",
         unknown,
         {form},
         "key=" + std::string(kKey),
         404,
         ""},
        {"audio with the cookie", "GET", a + "/system/1.m4a", {cookieFor(tokenA)}, {}, 200, ""},
        {"audio without it", "GET", a + "/system/1.m4a", {}, {}, 401, ""},
        {"audio with a token link", "GET", a + "/system/1.m4a?token=" + tokenA, {}, {}, 401, ""},
        {"audio of another recording",
         "GET",
         b + "/system/1.m4a",
         {cookieFor(tokenA)},
         {},
         401,
         ""},
        {"a page method that is not served", "DELETE", a, {cookieFor(tokenA)}, {}, 405, ""},
    };
    // Each case sends exactly its own method, path, headers and body, with no state carried
    // between requests.
    for (const auto& c : cases) {
        const auto reply = call(server.url(), c.method, c.path, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << describe(reply);
        // A missing Set-Cookie header reads as empty, so the cases that open nothing expect "".
        const std::string cookie = reply.header("set-cookie").value_or("");
        if (c.opens.empty()) {
            EXPECT_EQ(cookie, "") << c.what;
        } else {
            // Only A is opened in the table. The mapping to B keeps the check general.
            const std::string token = c.opens == kIdA ? tokenA : tokenB;
            // The cookie is scoped to this recording's path, with HttpOnly and SameSite=Lax. Over
            // plain HTTP it has no Secure attribute; the HTTPS test checks that it does there.
            EXPECT_EQ(cookie, "quorel_page=" + token + "; Path=/archive/" + c.opens +
                                  "; HttpOnly; SameSite=Lax")
                << c.what;
            // The 303 sends the browser back to the plain address, without the token or key.
            EXPECT_EQ(reply.header("location"), "/archive/" + c.opens) << c.what;
        }
        // Every refused page request shows the key form. Refused audio requests are left out of
        // this check.
        if (c.status == 401 && c.path.find(".m4a") == std::string::npos) {
            EXPECT_NE(reply.body.find("<form method=\"post\""), std::string::npos) << c.what;
        }
        // Whatever went wrong, neither recording's title may appear in a reply that is not a 200.
        if (c.status != 200) {
            for (const char* id : {kIdA, kIdB}) {
                EXPECT_EQ(reply.body.find(std::string("Title of ") + id), std::string::npos)
                    << c.what;
            }
        }
    }
    // The token is kept beside the recording, in the store.
    EXPECT_EQ(quorel::testing::readFile(folder / "storage" / kIdA / "page-token"), tokenA);
}

TEST_F(ArchivePagesTest, NothingOutsideTheRecordingIsReachable) {
    auto s = settings();
    // Requests are logged to a file so the end of the test can check what was written and what was
    // not.
    s.log = RequestLog::open(folder / "server.log");
    ServerThread server(kKey, std::move(s));
    uploadTwo(server.url());
    const std::string tokenA = tokenOf(server.url(), kIdA);
    const std::string a = std::string("/archive/") + kIdA;
    const std::string cookie = cookieFor(tokenA);
    // The file sits beside the storage folder, outside it, so reaching it through a page path
    // would show up in the body.
    quorel::testing::writeFile(folder / "outside.m4a", "outside the store");

    // Paths cover plain and encoded dot segments, the store's own files (sidecar JSON, page-token,
    // metadata.json), unknown or wrongly cased track kinds, negative, missing and hex sequences, a
    // NUL byte, a shortened or lengthened id, and empty ids.
    const std::vector<std::string> paths = {
        a + "/microphone/..%2F..%2F" + kIdB + "%2Fmicrophone%2F000000.m4a",
        a + "/..%2F" + kIdB + "/microphone/0.m4a",
        "/archive/" + std::string(kIdA) + "%2F..%2F" + kIdB + "/microphone/0.m4a",
        "/archive/..%2F" + std::string(kIdB) + "/microphone/0.m4a",
        "/archive/../" + std::string(kIdB) + "/microphone/0.m4a",
        a + "/../../outside.m4a",
        a + "/microphone/..%2F..%2F..%2Foutside.m4a",
        "/archive/..%2F..%2Foutside.m4a",
        a + "/microphone/000000.json",
        a + "/microphone/000000.m4a.json",
        a + "/page-token",
        a + "/page-token.m4a",
        a + "/metadata.json",
        a + "/mixed/0.m4a",
        a + "/Microphone/0.m4a",
        a + "/microphone/-1.m4a",
        a + "/microphone/2.m4a",
        a + "/microphone/0x0.m4a",
        a + "/microphone/1%00.m4a",
        "/archive/" + std::string(kIdA).substr(0, 8) + "/microphone/0.m4a",
        "/archive/" + std::string(kIdA) + "X/microphone/0.m4a",
        "/archive/%2e%2e",
        "/archive/",
        a + "/",
    };
    for (const auto& path : paths) {
        // Both the cookie and the API key are sent, so any refusal comes from the path itself and
        // not from missing credentials.
        const auto reply = call(server.url(), "GET", path, {cookie, bearer(kKey)});
        EXPECT_TRUE(reply.status == 404 || reply.status == 401 || reply.status == 400)
            << path << ": " << describe(reply);
        // Even refusals are HTML pages.
        EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8") << path;
        // The first 50 bytes of B's microphone segment are exactly one "id/microphone/0;" unit.
        // The list also holds the outside file's text, A's token and any title.
        for (const std::string& secret :
             {segmentBytes(kIdB, "microphone", 0).substr(0, 50), std::string("outside the store"),
              tokenA, std::string("Title of ")}) {
            EXPECT_EQ(reply.body.find(secret), std::string::npos) << path;
        }
    }
    // The positive control: the same cookie does open A's own segment.
    const auto own = call(server.url(), "GET", a + "/microphone/0.m4a", {cookie});
    // Shows the cookie itself works, so the refusals above are not due to a broken cookie.
    EXPECT_EQ(own.status, 200) << describe(own);
    EXPECT_EQ(own.body, segmentBytes(kIdA, "microphone", 0));

    // A token link with no other credentials still answers 303.
    EXPECT_EQ(call(server.url(), "GET", a + "?token=" + tokenA).status, 303);
    const std::string log = quorel::testing::readFile(folder / "server.log");
    // The logged line holds the path without its query string, which is why the token never
    // reaches the log.
    EXPECT_NE(log.find("GET " + a + " 303"), std::string::npos) << log;
    EXPECT_NE(log.find("GET " + a + "/microphone/0.m4a 200"), std::string::npos) << log;
    EXPECT_EQ(log.find(tokenA), std::string::npos) << "the token was logged";
    EXPECT_EQ(log.find(kKey), std::string::npos) << "the key was logged";
}

TEST_F(ArchivePagesTest, SegmentAudioHonoursOneRange) {
    ServerThread server(kKey, settings());
    uploadTwo(server.url());
    const std::string path = std::string("/archive/") + kIdA + "/system/0.m4a";
    // For "system", this is 5014 bytes.
    const std::string bytes = segmentBytes(kIdA, "system", 0);
    const std::string size = std::to_string(bytes.size());
    const std::string cookie = cookieFor(tokenOf(server.url(), kIdA));

    struct Case {
        std::optional<std::string> range;
        long status;
        std::string body;
        std::optional<std::string> contentRange;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 200, bytes, std::nullopt},
        {"bytes=0-", 206, bytes, "bytes 0-" + std::to_string(bytes.size() - 1) + "/" + size},
        {"bytes=100-199", 206, bytes.substr(100, 100), "bytes 100-199/" + size},
        {"bytes=-10", 206, bytes.substr(bytes.size() - 10),
         "bytes " + std::to_string(bytes.size() - 10) + "-" + std::to_string(bytes.size() - 1) +
             "/" + size},
        {"bytes=0-1,5-6", 200, bytes, std::nullopt},
        {"bytes=" + size + "-", 416, "", "bytes */" + size},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers = {cookie};
        if (c.range) headers.push_back("Range: " + *c.range);
        const auto reply = call(server.url(), "GET", path, headers);
        const std::string what = c.range.value_or("no range");
        EXPECT_EQ(reply.status, c.status) << what << ": " << describe(reply);
        // Accept-Ranges is sent on every one of these answers, the 416 included.
        EXPECT_EQ(reply.header("accept-ranges"), "bytes") << what;
        EXPECT_EQ(reply.header("content-range"), c.contentRange) << what;
        // A 416 answer's type and body are not checked.
        if (c.status == 416) continue;
        EXPECT_EQ(reply.header("content-type"), "audio/mp4") << what;
        EXPECT_EQ(reply.body, c.body) << what;
    }
    // HEAD reports the full length even though no body is sent.
    const auto head = call(server.url(), "HEAD", path, {cookie});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), size);

    // Other answers are never cut to a range: not a refusal, not a page, not the API's JSON.
    const auto refused = call(server.url(), "GET", path, {"Range: bytes=0-3"});
    // A refusal ignores the Range header and sends the whole HTML page.
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.body.find("</html>"), std::string::npos) << describe(refused);
    const auto page =
        call(server.url(), "GET", std::string("/archive/") + kIdA, {cookie, "Range: bytes=0-3"});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("</html>"), std::string::npos) << describe(page);
    const auto list =
        call(server.url(), "GET", "/v1/archive/recordings", {bearer(kKey), "Range: bytes=0-3"});
    EXPECT_EQ(list.status, 200);
    // The API's list ignores Range too. It is a full JSON document listing the ids in the order A,
    // B.
    EXPECT_EQ(list.json(), (json{{"recordings", {kIdA, kIdB}}})) << describe(list);
}

TEST_F(ArchivePagesTest, PagesCanHaveTheirOwnListenerThatServesNothingElse) {
    // bindPages gives the server a second listener with its own address, which is used only for
    // pages.
    ServerThread server(kKey, settings(), /*bindPages=*/true);
    uploadTwo(server.url());
    ASSERT_NE(server.pagesUrl(), "");
    ASSERT_NE(server.pagesUrl(), server.url());
    const std::string page = std::string("/archive/") + kIdA;
    const std::string cookie = cookieFor(tokenOf(server.url(), kIdA));

    // The page and its audio are served on both the main address and the pages address.
    for (const std::string& url : {server.url(), server.pagesUrl()}) {
        EXPECT_EQ(call(url, "GET", page, {cookie}).status, 200) << url;
        EXPECT_EQ(call(url, "GET", page + "/microphone/1.m4a", {cookie}).status, 200) << url;
    }
    // The API stays on its own address.
    for (const char* path : {"/v1/projects", "/v1/archive/recordings"}) {
        // API paths are unknown on the pages listener, even with the bearer key.
        const auto reply = call(server.pagesUrl(), "GET", path, {bearer(kKey)});
        EXPECT_EQ(reply.status, 404) << path << ": " << describe(reply);
    }
    const auto put =
        call(server.pagesUrl(), "PUT", "/v1/archive/recordings/" + std::string(kIdA),
             {bearer(kKey), "Content-Type: application/json"}, metadata("changed").dump());
    // The upload is refused, and the page on the main address still shows the original title, not
    // "changed".
    EXPECT_EQ(put.status, 404) << describe(put);
    EXPECT_NE(call(server.url(), "GET", page, {cookie}).body.find("Title of "), std::string::npos);
}

TEST_F(ArchivePagesTest, OverHttpsTheCookieIsSecure) {
    // Makes a certificate in the test folder; the server's key is read from server-key.pem beside
    // it.
    const auto certificate = quorel::testing::makeCertificate(folder.path(), "server");
    auto s = settings();
    s.certFile = certificate;
    s.certKeyFile = folder / "server-key.pem";
    ServerThread server(kKey, std::move(s));
    HttpRequest request;
    request.url = server.url() + "/v1/archive/recordings/" + kIdA;
    request.method = "PUT";
    request.headers = {bearer(kKey), "Content-Type: application/json"};
    request.body = metadata("Secure").dump();
    // The client trusts this certificate directly, since it is made by the test.
    request.caFile = certificate;
    ASSERT_EQ(quorel::testing::send(request).status, 201);

    // The same request is reused for the key form, keeping its CA file but replacing its headers
    // and body.
    request.method = "POST";
    request.url = server.url() + "/archive/" + kIdA;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = "key=" + std::string(kKey);
    const auto reply = quorel::testing::send(request);
    EXPECT_EQ(reply.status, 303) << describe(reply);
    const std::string cookie = reply.header("set-cookie").value_or("");
    // Over HTTPS, Secure is appended after SameSite=Lax; otherwise the cookie is the same as over
    // HTTP.
    EXPECT_TRUE(cookie.ends_with("; HttpOnly; SameSite=Lax; Secure")) << cookie;
}

}  // namespace
}  // namespace quorel::archive_server
