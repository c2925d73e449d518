// A recording made by Quorel's own synthetic recording mode and uploaded to a real archive server
// process, opened at its web address (the server's address, as with a web-address override) in
// headless Chromium: both tracks play and go on from segment to segment on one timeline, and the
// access the browser gets opens that recording and nothing else.

#include <gtest/gtest.h>

#include <thread>

#include "support/archive_server_process.h"
#include "tools/archive_server/headless_browser.h"
#include "tools/archive_server/http_test_client.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ArchiveServerProcess;
using testing::HeadlessBrowser;
using testing::ProcessRun;
using testing::TestFolder;

// Each track's player as the page reports it, and its audio element as the browser has it.
constexpr const char* kTracksState = R"JS(
  [...document.querySelectorAll('.track')].map((section) => {
    const audio = section.querySelector('audio');
    return {kind: section.dataset.kind, state: section.dataset.state, segment: section.dataset.segment,
            reported: Number(section.dataset.currentTime), currentTime: audio.currentTime,
            src: audio.currentSrc, error: audio.error ? audio.error.code : 0};
  })
)JS";

json trackByKind(const json& tracks, const std::string& kind) {
    for (const auto& track : tracks) {
        if (track.value("kind", "") == kind) return track;
    }
    return json::object();
}

class ArchivePageBrowserTest : public ::testing::Test {
  protected:
    TestFolder folder;
    int runs = 0;

    void SetUp() override { QUOREL_REQUIRE_BROWSER(); }

    // Records `seconds` of synthetic audio with the project's own recorder and uploads it;
    // returns the recording's id.
    std::string record(const ArchiveServerProcess& server, int seconds,
                       std::vector<std::string> extra = {}) {
        const auto root = folder / ("recordings-" + std::to_string(++runs));
        std::vector<std::string> arguments = {
            "--archive-synth", "--root",     root.string(),   "--seconds", std::to_string(seconds),
            "--server",        server.url(), "--wait-upload", "--timeout", "60"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ProcessRun run(
            QUOREL_BINARY, folder, arguments, "synth" + std::to_string(runs),
            {"QUOREL_API_KEY=" + server.key(), "XDG_DATA_HOME=" + (folder / "data").string()});
        EXPECT_EQ(run.exitCode(90s), 0) << run.err();
        for (const auto& entry : std::filesystem::directory_iterator(root))
            return entry.path().filename().string();
        ADD_FAILURE() << "no recording was made";
        return {};
    }

    // The link with the recording's page token that the server's inspection API hands out.
    static std::string pageLink(const ArchiveServerProcess& server, const std::string& id) {
        testing::HttpRequest request;
        request.url = server.url() + "/v1/archive/recordings/" + id;
        request.headers = {testing::bearer(server.key())};
        const auto reply = testing::send(request);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().value("pageLink", "");
    }

    std::unique_ptr<HeadlessBrowser> browser() {
        auto started =
            std::make_unique<HeadlessBrowser>(folder / "browser", testing::checkBrowser().binary);
        EXPECT_TRUE(started->started());
        return started;
    }
};

// Both tracks are playing segment `segment` and their time advances with the wall clock.
void expectBothPlaying(HeadlessBrowser& page, const std::string& id, int segment) {
    ASSERT_TRUE(page.waitFor("(() => { const t = " + std::string(kTracksState) +
                                 "; return t.length === 2 && t.every((x) => x.state === "
                                 "'playing' && x.segment === '" +
                                 std::to_string(segment) + "'); })()",
                             15s))
        << page.evaluate(kTracksState).dump() << "\n"
        << page.log();
    const json before = page.evaluate(kTracksState);
    const double positionBefore = std::stod(
        page.evaluate("document.getElementById('player').dataset.position").get<std::string>());
    std::this_thread::sleep_for(1500ms);
    const json after = page.evaluate(kTracksState);
    const double positionAfter = std::stod(
        page.evaluate("document.getElementById('player').dataset.position").get<std::string>());
    for (const std::string kind : {"microphone", "system"}) {
        const json earlier = trackByKind(before, kind);
        const json later = trackByKind(after, kind);
        SCOPED_TRACE(kind + ": " + earlier.dump() + " -> " + later.dump());
        EXPECT_TRUE(later["src"].get<std::string>().ends_with("/archive/" + id + "/" + kind + "/" +
                                                              std::to_string(segment) + ".m4a"));
        EXPECT_EQ(later["error"], 0);
        EXPECT_EQ(later["state"], "playing");
        // 1.5 s of wall clock: the audio's own time and the time the page reports both moved on.
        const double advanced =
            later["currentTime"].get<double>() - earlier["currentTime"].get<double>();
        EXPECT_GT(advanced, 0.8);
        EXPECT_LT(advanced, 3.0);
        EXPECT_GT(later["reported"].get<double>(), earlier["reported"].get<double>());
    }
    EXPECT_GT(positionAfter - positionBefore, 0.8);
}

TEST_F(ArchivePageBrowserTest, BothTracksPlayTheirSegmentsInSequenceOnOneTimeline) {
    ArchiveServerProcess server(folder, {});
    const std::string id = record(server, 35, {"--projectId", "atlas-7"});
    ASSERT_FALSE(id.empty());
    auto page = browser();

    // The link with the token lands on the plain address, the token now in an HttpOnly cookie.
    page->navigate(server.url() + pageLink(server, id));
    EXPECT_EQ(page->documentStatus(), 200);
    EXPECT_EQ(page->evaluate("location.pathname + location.search"), "/archive/" + id);
    EXPECT_EQ(page->evaluate("document.cookie"), "");
    const json cookies = page->cookies();
    ASSERT_EQ(cookies.size(), 1u) << cookies.dump();
    EXPECT_EQ(cookies[0]["name"], "quorel_page");
    EXPECT_EQ(cookies[0]["path"], "/archive/" + id);
    EXPECT_EQ(cookies[0]["httpOnly"], true);

    EXPECT_EQ(page->evaluate("document.getElementById('title').textContent"), "Synthetic 35 s");
    EXPECT_EQ(page->evaluate("document.getElementById('duration').textContent"), "0:35");
    EXPECT_EQ(page->evaluate("document.getElementById('project').textContent"), "atlas-7");
    EXPECT_NE(page->evaluate("document.querySelector('#date time').textContent"), "");
    EXPECT_EQ(page->evaluate("document.getElementById('clock').textContent"), "0:00 / 0:35");

    // Both players have the first segment's audio before anything is played.
    ASSERT_TRUE(page->waitFor(
        "[...document.querySelectorAll('audio')].every((a) => a.readyState >= 1)", 10s))
        << page->evaluate(kTracksState).dump();
    EXPECT_EQ(page->evaluate("document.getElementById('player').dataset.state"), "paused");

    page->evaluate("document.getElementById('play').click()", /*userGesture=*/true);
    expectBothPlaying(*page, id, 0);
    EXPECT_EQ(page->evaluate("document.getElementById('play').textContent"), "Pause");

    // Just before the first segment ends, both tracks go on with their second one.
    page->evaluate(
        "(() => { const seek = document.getElementById('seek'); seek.value = 29; "
        "seek.dispatchEvent(new Event('input')); })()");
    expectBothPlaying(*page, id, 1);
    const double position = std::stod(
        page->evaluate("document.getElementById('player').dataset.position").get<std::string>());
    EXPECT_GT(position, 30.0);
    EXPECT_LT(position, 35.0);

    // The server sent the audio as audio/mp4 in ranges, as the browser asked.
    const std::string log = server.log();
    for (const std::string kind : {"microphone", "system"}) {
        for (const std::string sequence : {"0", "1"}) {
            EXPECT_NE(log.find("GET /archive/" + id + "/" + kind + "/" + sequence + ".m4a 206"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(ArchivePageBrowserTest, TheKeyFormOpensThatRecordingAndNothingElse) {
    ArchiveServerProcess server(folder, {});
    const std::string a = record(server, 5);
    const std::string b = record(server, 6);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto page = browser();
    const std::string pageA = server.url() + "/archive/" + a;

    // Quorel's plain link asks for the key; a wrong one is refused.
    page->navigate(pageA);
    EXPECT_EQ(page->documentStatus(), 401);
    ASSERT_EQ(page->evaluate("document.querySelector('h1').textContent"), "Open this recording");
    auto submit = [&](const std::string& key) {
        page->evaluate("(() => { document.querySelector('input[name=key]').value = " +
                       json(key).dump() + "; document.querySelector('form').submit(); })()");
    };
    submit("not-the-key");
    ASSERT_TRUE(page->waitFor("document.getElementById('refused')", 10s));
    EXPECT_EQ(page->documentStatus(), 401);
    EXPECT_EQ(page->cookies().size(), 0u);

    // The right key opens the page; its address holds nothing of the key.
    submit(server.key());
    ASSERT_TRUE(page->waitFor("document.getElementById('player')", 10s))
        << page->evaluate("document.body.innerText");
    EXPECT_EQ(page->evaluate("location.href"), pageA);
    EXPECT_EQ(page->evaluate("document.getElementById('title').textContent"), "Synthetic 5 s");
    ASSERT_TRUE(page->waitFor(
        "[...document.querySelectorAll('audio')].every((a) => a.readyState >= 1)", 10s));

    // With that cookie, the other recording and anything outside this one stay closed.
    struct Visit {
        std::string path;
        int status;
    };
    const std::string link = pageLink(server, a);
    const std::string tokenOfA = link.substr(link.find("?token=") + 7);
    const std::vector<Visit> visits = {
        {"/archive/" + b, 401},
        {"/archive/" + b + "/microphone/0.m4a", 401},
        {"/archive/" + a + "/..%2F" + b + "/microphone/0.m4a", 404},
        {"/archive/" + a + "/microphone/..%2F..%2F" + b + "%2Fmicrophone%2F000000.m4a", 404},
        {"/archive/" + a + "/microphone/000000.json", 404},
        {"/archive/" + a + "/page-token", 404},
        {"/archive/" + b + "?token=" + tokenOfA, 401},
        {"/archive/" + a + "/microphone/0.m4a", 200},  // its own audio: the cookie does work
    };
    for (const auto& visit : visits) {
        page->navigate(server.url() + visit.path);
        EXPECT_EQ(page->documentStatus(), visit.status) << visit.path;
        const json text = page->evaluate("document.body ? document.body.innerText : ''");
        EXPECT_EQ(text.get<std::string>().find("Synthetic 6 s"), std::string::npos) << visit.path;
    }
    const json cookies = page->cookies();
    ASSERT_EQ(cookies.size(), 1u) << cookies.dump();
    EXPECT_EQ(cookies[0]["path"], "/archive/" + a);
}

}  // namespace
}  // namespace quorel
