// The uploader with the libcurl transport against the reference archive server over HTTPS: real
// segment files from the synthetic recording are archived, and each recording's completion is
// reported once with its title and its page, which the server names and serves.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "app/archive_synth.h"
#include "archive_http/archive_client.h"
#include "core/storage/manifest_store.h"
#include "core/upload/archive_uploader.h"
#include "core/upload/archive_uploader_support.h"
#include "core/upload/upload_worker_support.h"
#include "support/archive_server_process.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ArchiveServerProcess;
using testing::RecordingNotifier;
using testing::TestFolder;
using testing::UploaderCalls;

// What a browser ends up with after following `address`: redirects followed with their cookies.
struct Visit {
    long status = 0;
    std::string address;
    std::string body;
};

Visit browse(const std::string& address, const std::filesystem::path& certificate) {
    Visit visit;
    CURL* curl = curl_easy_init();
    if (!curl) return visit;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* target) -> std::size_t {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &visit.body);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &visit.status);
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) visit.address = effective;
    }
    curl_easy_cleanup(curl);
    return visit;
}

TEST(ArchiveUploaderServerTest, ArchivesRecordingsAndReportsEachCompletionOnce) {
    TestFolder folder;
    const std::filesystem::path root = folder / "recordings";
    std::filesystem::create_directories(root);
    ArchiveServerProcess server(folder,
                                {.key = "test-archive-key", .extraArguments = {}, .tls = true});
    ASSERT_FALSE(server.url().empty());

    // A recording of real AAC segments through the recorder's own writers (two per track), and
    // one of the test fixtures.
    ArchiveSynthArguments args;
    args.root = root;
    args.seconds = 31;
    const auto synthetic = ArchiveSynth::record(args, [] {});
    ASSERT_TRUE(synthetic) << synthetic.error();
    const auto manifest = ManifestStore::read(*synthetic);
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->tracks[0].segments.size(), 2u);
    const std::string fixture =
        testing::makeRecording(root, "0190a1b2-0000-7000-8000-0000000000f1");

    PumpedOwnerThread owner;
    RecordingNotifier notifier;
    UploaderCalls calls;
    const std::filesystem::path certificate = server.certificate();
    ArchiveUploader uploader(
        owner,
        [certificate](const std::string& address, UploadWorker::Config config,
                      UploadWorker::Callbacks callbacks) {
            ArchiveClientSettings settings;
            settings.caFile = certificate;
            settings.timeout = 20s;
            return std::make_unique<UploadWorker>(
                std::move(config), std::make_unique<ArchiveClient>(address, settings),
                std::move(callbacks));
        },
        [key = server.key()] { return std::optional<std::string>(key); }, &notifier);
    calls.watch(uploader);
    uploader.configure(root, server.url());
    uploader.kick();

    const auto finished = [&] { return calls.completed.size() >= 2 && uploader.active().empty(); };
    ASSERT_TRUE(owner.pumpUntil(finished, 60s)) << server.log();
    // Nothing more is due: a retry looks at every recording again without completing any anew.
    uploader.retry();
    owner.pumpFor(500ms);

    using Completion = std::pair<std::string, std::string>;
    std::vector<Completion> completed = calls.completed;
    std::sort(completed.begin(), completed.end());
    std::vector<Completion> expected = {{manifest->id, manifest->title},
                                        {fixture, "Test " + fixture}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(completed, expected);
    for (const auto& [id, summary] : uploader.summaries()) {
        EXPECT_TRUE(summary.done) << id;
        EXPECT_EQ(summary.sent, 4) << id;
    }
    for (const Track& track : manifest->tracks) {
        for (const Segment& segment : track.segments) {
            EXPECT_EQ(testing::readFile(server.storage() / manifest->id / segment.file),
                      testing::readFile(*synthetic / segment.file))
                << segment.file;
        }
    }
    EXPECT_FALSE(uploader.needsAttention());
    EXPECT_EQ(uploader.sendingId(), std::nullopt);
    EXPECT_TRUE(calls.attention.empty());
    EXPECT_TRUE(notifier.posts.empty());

    // The server named each recording's page on itself, with the recording's token; the page
    // opens in a browser that follows that link.
    for (const auto& [id, title] : expected) {
        const auto token = testing::readFile(server.storage() / id / "page-token");
        const std::string page = server.url() + "/archive/" + id;
        EXPECT_EQ(uploader.recordingURL(id, ""), page + "?token=" + token) << id;
        EXPECT_EQ(uploader.recordingURL(id, "https://dash.example/"), page + "?token=" + token);
        const auto visit = browse(*uploader.recordingURL(id, ""), certificate);
        EXPECT_EQ(visit.status, 200) << id << "\n" << visit.body;
        EXPECT_EQ(visit.address, page);
        EXPECT_NE(visit.body.find(title), std::string::npos) << visit.body;
    }
}

}  // namespace
}  // namespace quorel
