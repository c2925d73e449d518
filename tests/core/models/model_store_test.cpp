/*
 * Tests ModelStore against a transport that replays queued exchanges and records each request.
 * Coverage spans catalog sizes and names, the base-address override, the private models folder,
 * and the size-only installed check. The download tests cover streaming into a .part file with
 * progress reports, checksum verification, moving into place, resuming with a byte range, and
 * refusing a second download held off by a flock on the part. Each ModelStoreTest gets a fresh
 * TestFolder as its data home, so everything lands under home/Quorel/Models. A test queues
 * exchanges in transport.script before calling download(), which keeps every progress report in
 * `reports`.
 */
#include "core/models/model_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "core/util/sha256.h"
#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

// One scripted exchange: no answer at all (`head` absent), or a head and a body, optionally cut
// short by a transport failure after `body`.
struct Exchange {
    // When empty, fetch never calls the sink and returns `failure`, or "Could not connect" if that
    // is empty too.
    std::optional<ModelDownloadResponse> head;
    std::string body;
    std::optional<std::string> failure;
};

// With announceLength false the head carries no bodyLength, so the store must fall back on the
// catalog size. rangeStart is only set for 206 answers that say where their bytes begin.
Exchange answer(long status, std::string body, bool announceLength = true,
                std::optional<std::uint64_t> rangeStart = std::nullopt) {
    ModelDownloadResponse head{status, std::nullopt, rangeStart};
    if (announceLength) head.bodyLength = body.size();
    return {head, std::move(body), std::nullopt};
}

// Plays the scripted exchanges in order and records every request.
class ScriptedTransport : public ModelDownloadTransport {
  public:
    std::deque<Exchange> script;
    std::vector<Request> requests;

    // The request is recorded before anything else, so even exchanges that fail or are missing
    // show up in `requests`.
    std::optional<std::string> fetch(const Request& request, ModelDownloadSink& sink,
                                     const std::stop_token&) override {
        requests.push_back(request);
        if (script.empty()) return "no exchange scripted";
        Exchange exchange = std::move(script.front());
        script.pop_front();
        if (!exchange.head) return exchange.failure.value_or("Could not connect");
        // A false from begin means the store turned the head down. The transport then ends without
        // an error of its own, leaving the outcome to the store.
        if (!sink.begin(*exchange.head)) return std::nullopt;
        // Delivered in small pieces, as a network would.
        std::string_view rest = exchange.body;
        while (!rest.empty()) {
            // Four-byte pieces. For example, a 10-byte body arrives as writes of 4, 4 and 2, and
            // each write is one progress report.
            const auto piece = rest.substr(0, 4);
            if (!sink.write(piece)) return std::nullopt;
            rest.remove_prefix(piece.size());
        }
        // A failure set alongside a body is returned only after every byte is written, which
        // models a connection dropped after a partial transfer.
        return exchange.failure;
    }
};

const std::string kSmallBytes = "small model weights, 37 bytes long!!";
const std::string kTurboBytes = "turbo";

// Size and digest are computed from the very bytes the exchanges deliver, so a faithful download
// verifies. The constructor takes the turbo entry first and the small entry second.
ModelCatalog testCatalog() {
    return ModelCatalog({"turbo.bin", kTurboBytes.size(), Sha256::hex(kTurboBytes)},
                        {"small.bin", kSmallBytes.size(), Sha256::hex(kSmallBytes)});
}

class ModelStoreTest : public ::testing::Test {
  protected:
    TestFolder home;
    ScriptedTransport transport;
    // The base ends in a slash, and requests go to the base followed by the file name.
    ModelStore store{home.path(), testCatalog(), transport, "https://models.test/resolve/main/"};
    std::vector<ModelDownloadProgress> reports;

    std::filesystem::path models() const { return home.path() / "Quorel" / "Models"; }
    std::filesystem::path target() const { return models() / "small.bin"; }
    std::filesystem::path part() const { return models() / "small.bin.part"; }
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(models()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every download here is of the small model.
    std::optional<ModelStoreFailure> download() {
        return store.download(VoiceModel::small,
                              [this](const ModelDownloadProgress& p) { reports.push_back(p); });
    }
};

TEST(ModelCatalogTest, PublishedTableNamesTheGgmlFiles) {
    const auto catalog = ModelCatalog::published();
    EXPECT_EQ(catalog.file(VoiceModel::turbo),
              (ModelFile{"ggml-large-v3-turbo-q5_0.bin", 574041195,
                         "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"}));
    EXPECT_EQ(catalog.file(VoiceModel::small),
              (ModelFile{"ggml-small-q5_1.bin", 190085487,
                         "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb"}));
}

TEST(ModelCatalogTest, NamesGiveTheFileSizeInWholeMegabytes) {
    EXPECT_EQ(ModelCatalog::published().displayName(VoiceModel::turbo),
              "Accurate (large-v3-turbo, 574 MB)");
    EXPECT_EQ(ModelCatalog::published().displayName(VoiceModel::small), "Fast (small, 190 MB)");
    // The sizes straddle the rounding point: 1,499,999 bytes shows as 1 MB and 1,500,000 as 2 MB,
    // so names use decimal megabytes rounded half up. Empty digests do not matter for names.
    const ModelCatalog rounded({"t.bin", 1'499'999, ""}, {"s.bin", 1'500'000, ""});
    EXPECT_EQ(rounded.displayName(VoiceModel::turbo), "Accurate (large-v3-turbo, 1 MB)");
    EXPECT_EQ(rounded.displayName(VoiceModel::small), "Fast (small, 2 MB)");
    EXPECT_EQ(rounded.displayName(VoiceModel::basic), "Built-in (commands only, no download)");
}

TEST(ModelStoreAddressTest, BaseAddressIsOverriddenOnlyByANonEmptyValue) {
    // A null pointer and an empty string both fall back to the published address.
    EXPECT_EQ(ModelStore::baseAddress(nullptr), ModelStore::kPublishedBaseAddress);
    EXPECT_EQ(ModelStore::baseAddress(""), ModelStore::kPublishedBaseAddress);
    EXPECT_EQ(ModelStore::baseAddress("http://127.0.0.1:8/m/"), "http://127.0.0.1:8/m/");
    EXPECT_TRUE(ModelStore::kPublishedBaseAddress.starts_with("https://"));
    EXPECT_TRUE(ModelStore::kPublishedBaseAddress.ends_with("/resolve/main/"));

    ScriptedTransport transport;
    // No data folder and no base address passed, so addresses come from the published base.
    ModelStore store(std::nullopt, ModelCatalog::published(), transport);
    EXPECT_EQ(store.remoteAddress(VoiceModel::small),
              std::string(ModelStore::kPublishedBaseAddress) + "ggml-small-q5_1.bin");
    // Without a data folder nothing is installed and nothing can be downloaded.
    EXPECT_FALSE(store.isInstalled(VoiceModel::small));
    EXPECT_FALSE(store.directory().ok());
    // Fails with a file kind before the transport is ever asked.
    const auto failure = store.download(VoiceModel::small, nullptr);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ModelStoreFailure::Kind::file);
    EXPECT_TRUE(transport.requests.empty());
}

TEST_F(ModelStoreTest, DirectoryIsCreatedUnderTheDataHomeForTheUserAlone) {
    // With umask 0 nothing is masked away, so 0700 must be the mode the store asks for itself.
    const testing::ScopedUmask umask(0);
    const auto folder = store.directory();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, models());
    EXPECT_TRUE(std::filesystem::is_directory(models()));
    EXPECT_EQ(testing::permissionBits(models()), 0700u);
}

TEST_F(ModelStoreTest, InstalledMeansTheExactSize) {
    // Only the byte count decides. One byte short or long fails, and same-length filler passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {kSmallBytes, true},
        {kSmallBytes.substr(1), false},
        {kSmallBytes + "x", false},
        // The digest is not checked here: only verified files are ever moved into place.
        {std::string(kSmallBytes.size(), 'z'), true},
    };
    EXPECT_FALSE(store.isInstalled(VoiceModel::small));
    for (const auto& [bytes, installed] : cases) {
        writeFile(target(), bytes);
        EXPECT_EQ(store.isInstalled(VoiceModel::small), installed) << bytes;
        EXPECT_FALSE(store.isInstalled(VoiceModel::turbo));
    }
    std::filesystem::remove(target());
    // A directory at the target's path is not an installed model.
    std::filesystem::create_directories(target());
    EXPECT_FALSE(store.isInstalled(VoiceModel::small));
}

TEST_F(ModelStoreTest, VerifiedDownloadIsMovedIntoPlaceWithProgress) {
    transport.script.push_back(answer(200, kSmallBytes));
    {
        // Umask 0 again, so the 0600 mode on the target comes from the store.
        const testing::ScopedUmask umask(0);
        EXPECT_EQ(download(), std::nullopt);
    }
    EXPECT_EQ(testing::permissionBits(target()), 0600u);
    EXPECT_EQ(readFile(target()), kSmallBytes);
    EXPECT_TRUE(store.isInstalled(VoiceModel::small));
    EXPECT_EQ(folderContents(), std::vector<std::string>{"small.bin"});
    ASSERT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(transport.requests[0].address, "https://models.test/resolve/main/small.bin");
    EXPECT_EQ(transport.requests[0].from, 0u);
    // One report at the head, then one per piece written, rising to the whole size.
    ASSERT_EQ(reports.size(), 1 + (kSmallBytes.size() + 3) / 4);
    EXPECT_EQ(reports.front(), (ModelDownloadProgress{0, kSmallBytes.size()}));
    EXPECT_EQ(reports[1], (ModelDownloadProgress{4, kSmallBytes.size()}));
    EXPECT_EQ(reports.back(), (ModelDownloadProgress{kSmallBytes.size(), kSmallBytes.size()}));
    EXPECT_DOUBLE_EQ(reports.back().fraction(), 1.0);
}

TEST_F(ModelStoreTest, ProgressTotalIsTheAnnouncedLengthOrElseTheTableSize) {
    // No length announced: the table's size is the total.
    transport.script.push_back(answer(200, kSmallBytes, /*announceLength=*/false));
    EXPECT_EQ(download(), std::nullopt);
    for (const auto& report : reports) EXPECT_EQ(report.totalBytes, kSmallBytes.size());

    // A server announcing less than the table still never reports more than 1.
    reports.clear();
    std::filesystem::remove(target());
    Exchange shortAnnounced = answer(200, kSmallBytes);
    // The announced 10 is smaller than the body actually delivered. It becomes the total, yet the
    // final fraction is still 1.0, so fraction() is capped.
    shortAnnounced.head->bodyLength = 10;
    transport.script.push_back(shortAnnounced);
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(reports.front().totalBytes, 10u);
    EXPECT_DOUBLE_EQ(reports.back().fraction(), 1.0);
    // A zero total yields 0.0 rather than dividing by zero.
    EXPECT_DOUBLE_EQ((ModelDownloadProgress{5, 0}).fraction(), 0.0);
}

TEST_F(ModelStoreTest, DigestMismatchLeavesTheInstalledFileAndRemovesThePart) {
    writeFile(target(), "previous verified file..............");
    const std::string before = readFile(target());
    std::string wrong = kSmallBytes;
    // Flipping one bit keeps the size right, so only the digest can catch it.
    wrong[5] ^= 1;
    transport.script.push_back(answer(200, wrong));
    const auto failure = download();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(),
              "The downloaded model did not match its checksum. Try again.");
    EXPECT_EQ(readFile(target()), before);
    // A complete part with the wrong bytes would never verify: it is not kept for a resume.
    EXPECT_EQ(folderContents(), std::vector<std::string>{"small.bin"});
}

TEST_F(ModelStoreTest, BodyLongerThanTheModelIsCutOffAndDropped) {
    // Extra bytes past the table size end in a checksum failure, with neither the part nor a
    // target left behind.
    transport.script.push_back(answer(200, kSmallBytes + "and more"));
    const auto failure = download();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ModelStoreFailure::Kind::checksum);
    EXPECT_TRUE(folderContents().empty());
}

TEST_F(ModelStoreTest, ErrorStatusFailsAndLeavesNoFile) {
    transport.script.push_back(answer(404, "Not Found"));
    const auto failure = download();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), "The model download failed (HTTP 404).");
    EXPECT_TRUE(folderContents().empty());
}

TEST_F(ModelStoreTest, InterruptedDownloadKeepsItsPartAndResumesWithARange) {
    // The connection drops after 12 bytes.
    Exchange dropped = answer(200, kSmallBytes.substr(0, 12));
    dropped.head->bodyLength = kSmallBytes.size();
    dropped.failure = "Transferred a partial file";
    transport.script.push_back(dropped);
    auto failure = download();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), "Transferred a partial file");
    EXPECT_EQ(readFile(part()), kSmallBytes.substr(0, 12));
    EXPECT_FALSE(store.isInstalled(VoiceModel::small));

    // The next run asks for the rest and gets it as a 206.
    reports.clear();
    // The second answer is a 206 whose rangeStart of 12 matches the part's length, so its bytes
    // are appended.
    transport.script.push_back(answer(206, kSmallBytes.substr(12), true, 12));
    EXPECT_EQ(download(), std::nullopt);
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(transport.requests[1].from, 12u);
    EXPECT_EQ(readFile(target()), kSmallBytes);
    EXPECT_EQ(folderContents(), std::vector<std::string>{"small.bin"});
    // Progress counts the bytes already there.
    EXPECT_EQ(reports.front(), (ModelDownloadProgress{12, kSmallBytes.size()}));
    EXPECT_EQ(reports.back(), (ModelDownloadProgress{kSmallBytes.size(), kSmallBytes.size()}));
}

TEST_F(ModelStoreTest, ServerIgnoringTheRangeStartsThePartAgain) {
    // An 8-byte part makes the request ask from 8. The server's 200 sends the whole body, so the
    // store starts the part over and progress begins at 0.
    writeFile(part(), "garbage!");
    transport.script.push_back(answer(200, kSmallBytes));
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(transport.requests[0].from, 8u);
    EXPECT_EQ(readFile(target()), kSmallBytes);
    EXPECT_EQ(reports.front(), (ModelDownloadProgress{0, kSmallBytes.size()}));
}

TEST_F(ModelStoreTest, PartsThatCannotBeResumed) {
    struct Case {
        const char* name;
        std::string part;
        std::optional<Exchange> exchange;
        std::optional<ModelStoreFailure::Kind> failure;
        bool partKept;
        std::uint64_t requestedFrom;
    };
    // Outcomes by case. A 206 from the wrong offset and a 416 both drop the part. A 503, no
    // answer, and a short 206 without a failure keep it. A part longer than the model is discarded
    // and fetched from 0. A part already of full size is hashed with no request, and is installed
    // or dropped with a checksum failure.
    const std::vector<Case> cases = {
        {"range answered from the wrong byte", kSmallBytes.substr(0, 10),
         answer(206, kSmallBytes.substr(4), true, 4), ModelStoreFailure::Kind::transport, false,
         10},
        {"range not satisfiable", kSmallBytes.substr(0, 10), answer(416, ""),
         ModelStoreFailure::Kind::http, false, 10},
        {"server error keeps the part", kSmallBytes.substr(0, 10), answer(503, "busy"),
         ModelStoreFailure::Kind::http, true, 10},
        {"no answer keeps the part", kSmallBytes.substr(0, 10), Exchange{},
         ModelStoreFailure::Kind::transport, true, 10},
        {"answer ends early without a failure", kSmallBytes.substr(0, 10),
         answer(206, kSmallBytes.substr(10, 5), true, 10), ModelStoreFailure::Kind::incomplete,
         true, 10},
        {"part longer than the model starts from zero", kSmallBytes + "extra",
         answer(200, kSmallBytes), std::nullopt, false, 0},
        {"whole part is verified without a request", kSmallBytes, std::nullopt, std::nullopt, false,
         0},
        {"whole part with the wrong digest is dropped", std::string(kSmallBytes.size(), 'q'),
         std::nullopt, ModelStoreFailure::Kind::checksum, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no models folder, so nothing carries over.
        std::filesystem::remove_all(models());
        transport.requests.clear();
        transport.script.clear();
        writeFile(part(), c.part);
        if (c.exchange) transport.script.push_back(*c.exchange);
        const auto failure = download();
        EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.failure)
            << (failure ? failure->description() : "");
        EXPECT_EQ(std::filesystem::exists(part()), c.partKept);
        if (c.partKept) {
            // Only the first 10 bytes are compared, since the short-answer case appends 5 more.
            EXPECT_EQ(readFile(part()).substr(0, 10), c.part.substr(0, 10));
        }
        // The model ends up installed exactly when the case expects no failure.
        EXPECT_EQ(store.isInstalled(VoiceModel::small), !c.failure);
        // A request is made only when an exchange is scripted. Full-size parts never reach the
        // transport.
        EXPECT_EQ(transport.requests.size(), c.exchange ? 1u : 0u);
        if (!transport.requests.empty()) {
            EXPECT_EQ(transport.requests[0].from, c.requestedFrom);
        }
    }
}

TEST_F(ModelStoreTest, SecondDownloadOfTheSameModelAtOnceIsRefused) {
    writeFile(part(), kSmallBytes.substr(0, 10));
    const int held = ::open(part().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB keeps the test from blocking. flock locks belong to the open file description, so
    // the store's own open of the part conflicts even within this process.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    transport.script.push_back(answer(200, kSmallBytes));
    const auto failure = download();
    ::close(held);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), "This model is already being downloaded.");
    EXPECT_TRUE(transport.requests.empty());
    // The refused attempt did not touch the part's bytes.
    EXPECT_EQ(readFile(part()), kSmallBytes.substr(0, 10));

    // Once the other download has let go, this one goes ahead.
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_TRUE(store.isInstalled(VoiceModel::small));
}

TEST(ModelStoreDigestTest, Sha256OfAFile) {
    TestFolder folder;
    const std::string bytes(9 * 1024 * 1024 + 17, 'a');  // more than one 8 MiB chunk
    writeFile(folder / "f", bytes);
    // Reads in chunks, so a file over one chunk checks the chunk boundary.
    const auto digest = ModelStore::sha256(folder / "f");
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, Sha256::hex(bytes));
    const auto missing = ModelStore::sha256(folder / "none");
    ASSERT_FALSE(missing.ok());
    // Errors carry the failing call's name and the system error text.
    EXPECT_EQ(missing.error().description(), "open failed: No such file or directory");
}

}  // namespace
}  // namespace quorel
