/*
 * Checks UploadPlanner::next, which picks the single unit to send now from the manifest, the
 * upload state, the manifest's current hash and the time. Table suites cover when the metadata
 * goes first or blocks everything, which segment states are skipped, and when nothing is due.
 * Order tests use sendAll to loop next() and succeeded() until nothing is left and compare the
 * sequence, including one that uses a caller-supplied Order. Edge tests follow a unit through
 * failed(), retryStuck() and the passage of time.
 */
#include <gtest/gtest.h>

#include "core/upload/upload_planner.h"
#include "core/upload/upload_test_support.h"

namespace quorel {
namespace {

using namespace std::chrono;
using namespace quorel::testing;
using Status = UploadState::Status;
using Kind = Track::Kind;

// kHashA is a hash accepted before the manifest changed to kHashB.
const std::string kHashA = "hash-a";
const std::string kHashB = "hash-b";

// Names a job for readable failure messages: "metadata(hash-b)", "system/1", "none".
std::string describe(const std::optional<UploadJob>& job) {
    if (!job) return "none";
    if (job->isMetadata()) return "metadata(" + job->hash + ")";
    // Segments are named by their state key, so the expected strings read like UploadState keys.
    return UploadState::key(job->trackKind, job->segment.sequence);
}

// A state whose metadata was accepted with hash, with no failures and no segment entries.
UploadState confirmed(const std::string& hash) {
    UploadState state(kServer);
    state.metadataSentHash = hash;
    return state;
}

// Takes the state by value and returns the copy, so calls can nest to add several entries.
UploadState with(UploadState state, const std::string& key, UploadState::Item entry) {
    state.segments[key] = std::move(entry);
    return state;
}

UploadState withMetadataFailure(UploadState state, UploadState::Item failure) {
    state.metadataFailure = std::move(failure);
    return state;
}

struct NextCase {
    const char* name;
    UploadState state;
    Timestamp now;
    std::string expected;  // as describe() writes it
};

class UploadPlannerNext : public ::testing::TestWithParam<NextCase> {};

// The manifest hashes to kHashB; two tracks with segments 0-2 each.
TEST_P(UploadPlannerNext, ChoosesTheExpectedUnit) {
    const auto& c = GetParam();
    // Only c.now varies the time, which lets a row check a retry time exactly at, before or after
    // now.
    const auto job = UploadPlanner::next(manifestWith(3, 3), c.state, kHashB, c.now);
    EXPECT_EQ(describe(job), c.expected);
}

// Rows that pass kLater as now hit a retry time exactly. They show that a unit is due when now
// equals nextAttemptAt.
const Timestamp kLater = kNow + 60s;

// Before any hash is accepted, the metadata goes first whenever its failure is due or has no time.
// A failure that is not yet due, a conflict or a corrupt status gives no job at all. Once a
// different hash is accepted, a waiting or refused new metadata lets segments go instead. A
// failure left over under the current hash is ignored.
INSTANTIATE_TEST_SUITE_P(
    Metadata, UploadPlannerNext,
    ::testing::Values(
        NextCase{"fresh_state_sends_metadata", UploadState(kServer), kNow, "metadata(hash-b)"},
        NextCase{"failed_due_exactly_now",
                 withMetadataFailure(UploadState(kServer), item(Status::failed, 1, "x", kNow)),
                 kNow, "metadata(hash-b)"},
        NextCase{"failed_past_due",
                 withMetadataFailure(UploadState(kServer), item(Status::failed, 1, "x", kNow - 1s)),
                 kNow, "metadata(hash-b)"},
        NextCase{"failed_without_time_is_due",
                 withMetadataFailure(UploadState(kServer), item(Status::failed, 3, "x")), kNow,
                 "metadata(hash-b)"},
        NextCase{"failed_not_due_blocks_everything_before_first_acceptance",
                 withMetadataFailure(UploadState(kServer), item(Status::failed, 1, "x", kNow + 1s)),
                 kNow, "none"},
        NextCase{"conflict_blocks_everything_before_first_acceptance",
                 withMetadataFailure(UploadState(kServer), item(Status::conflict, 1, "refused")),
                 kNow, "none"},
        NextCase{"corrupt_blocks_everything_before_first_acceptance",
                 withMetadataFailure(UploadState(kServer), item(Status::corrupt, 1, "x")), kNow,
                 "none"},
        NextCase{"changed_manifest_resends_metadata", confirmed(kHashA), kNow, "metadata(hash-b)"},
        NextCase{"changed_manifest_not_yet_due_lets_segments_go",
                 withMetadataFailure(confirmed(kHashA), item(Status::failed, 1, "x", kLater)), kNow,
                 "microphone/0"},
        NextCase{"changed_manifest_due_after_the_wait",
                 withMetadataFailure(confirmed(kHashA), item(Status::failed, 1, "x", kLater)),
                 kLater, "metadata(hash-b)"},
        NextCase{"changed_manifest_refused_lets_segments_go",
                 withMetadataFailure(confirmed(kHashA), item(Status::conflict, 1, "refused")), kNow,
                 "microphone/0"},
        NextCase{"current_hash_ignores_a_leftover_failure",
                 withMetadataFailure(confirmed(kHashB), item(Status::conflict, 1, "refused")), kNow,
                 "microphone/0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The status alone decides: sent is never taken, even with an old time, and conflict and corrupt
// are skipped. Failed is taken only when due. The order runs microphone/0, system/0, microphone/1,
// so skipping both of the first two leads to microphone/1. An entry whose key is not in the
// manifest has no effect.
INSTANTIATE_TEST_SUITE_P(
    Segments, UploadPlannerNext,
    ::testing::Values(
        NextCase{"nothing_sent_starts_with_microphone_0", confirmed(kHashB), kNow, "microphone/0"},
        NextCase{"sent_is_never_a_candidate",
                 with(confirmed(kHashB), "microphone/0", item(Status::sent, 1)), kNow, "system/0"},
        NextCase{"conflict_is_skipped",
                 with(with(confirmed(kHashB), "microphone/0", item(Status::sent, 1)), "system/0",
                      item(Status::conflict, 1, "different")),
                 kNow, "microphone/1"},
        NextCase{"corrupt_is_skipped",
                 with(confirmed(kHashB), "microphone/0", item(Status::corrupt, 1, "missing")), kNow,
                 "system/0"},
        NextCase{"failed_not_yet_due_is_skipped",
                 with(confirmed(kHashB), "microphone/0", item(Status::failed, 1, "x", kNow + 1s)),
                 kNow, "system/0"},
        NextCase{"failed_due_exactly_now_is_taken",
                 with(confirmed(kHashB), "microphone/0", item(Status::failed, 1, "x", kNow)), kNow,
                 "microphone/0"},
        NextCase{"failed_without_time_is_taken",
                 with(confirmed(kHashB), "microphone/0", item(Status::failed, 2, "x")), kNow,
                 "microphone/0"},
        NextCase{
            "sent_with_a_stray_old_time_is_still_not_taken",
            with(confirmed(kHashB), "microphone/0", item(Status::sent, 1, std::nullopt, kNow - 1h)),
            kNow, "system/0"},
        NextCase{"entries_of_other_keys_do_not_count",
                 with(confirmed(kHashB), "microphone/9", item(Status::sent, 1)), kNow,
                 "microphone/0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Marks all six segments of manifestWith(3,3) as sent, then replaces one entry.
UploadState allSentExcept(const std::string& key, UploadState::Item entry) {
    UploadState state = confirmed(kHashB);
    for (Kind kind : {Kind::microphone, Kind::system}) {
        for (int i = 0; i < 3; ++i)
            state.segments[UploadState::key(kind, i)] = item(Status::sent, 1);
    }
    state.segments[key] = std::move(entry);
    return state;
}

// With every segment settled or waiting, next() gives none. A changed manifest hash still brings
// the metadata back.
INSTANTIATE_TEST_SUITE_P(
    NothingDue, UploadPlannerNext,
    ::testing::Values(
        NextCase{"everything_sent", allSentExcept("system/2", item(Status::sent, 1)), kNow, "none"},
        NextCase{"last_one_waiting",
                 allSentExcept("system/2", item(Status::failed, 2, "x", kLater)), kNow, "none"},
        NextCase{"last_one_waiting_falls_due",
                 allSentExcept("system/2", item(Status::failed, 2, "x", kLater)), kLater,
                 "system/2"},
        NextCase{"last_one_stuck", allSentExcept("system/2", item(Status::conflict, 1, "x")), kNow,
                 "none"},
        NextCase{"everything_sent_but_the_manifest_changed",
                 [] {
                     // All segments are sent, but the accepted hash is kHashA while the manifest
                     // hashes to kHashB.
                     UploadState s = allSentExcept("system/2", item(Status::sent, 1));
                     s.metadataSentHash = kHashA;
                     return s;
                 }(),
                 kNow, "metadata(hash-b)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends whatever next() picks and records it as sent, until nothing is left.
std::vector<std::string> sendAll(const RecordingManifest& manifest, UploadState state,
                                 const UploadPlanner::Order& order = {}) {
    std::vector<std::string> sent;
    // The time stays at kNow. succeeded() settles each job, so every pass either moves on or ends.
    while (auto job = UploadPlanner::next(manifest, state, kHashB, kNow, order)) {
        sent.push_back(describe(job));
        UploadPlanner::succeeded(*job, state);
        // Stops a planner that keeps returning the same job, so the test fails instead of hanging.
        if (sent.size() > 100) break;
    }
    return sent;
}

// After the metadata, segments go by sequence, and within one sequence microphone comes before
// system.
TEST(UploadPlannerOrder, MetadataFirstThenTracksInterleavedBySequence) {
    EXPECT_EQ(sendAll(manifestWith(3, 3), UploadState(kServer)),
              (std::vector<std::string>{"metadata(hash-b)", "microphone/0", "system/0",
                                        "microphone/1", "system/1", "microphone/2", "system/2"}));
}

// Once system runs out after sequence 1, the remaining microphone segments follow in order.
TEST(UploadPlannerOrder, UnevenTracksInterleaveWhileBothHaveSegments) {
    EXPECT_EQ(sendAll(manifestWith(4, 2), confirmed(kHashB)),
              (std::vector<std::string>{"microphone/0", "system/0", "microphone/1", "system/1",
                                        "microphone/2", "microphone/3"}));
}

// Equal sequences sort by kind name, microphone before mixed before system, whatever the track
// order in the manifest.
TEST(UploadPlannerOrder, EqualSequencesGoByKindNameNotManifestOrder) {
    RecordingManifest manifest = manifestWith(0, 0);
    manifest.tracks = {trackWith(Kind::system, 2), trackWith(Kind::mixed, 2),
                       trackWith(Kind::microphone, 2)};
    EXPECT_EQ(sendAll(manifest, confirmed(kHashB)),
              (std::vector<std::string>{"microphone/0", "mixed/0", "system/0", "microphone/1",
                                        "mixed/1", "system/1"}));
}

// Segments are taken by sequence number, not by their position in the list.
TEST(UploadPlannerOrder, SegmentsListedOutOfSequenceAreSorted) {
    RecordingManifest manifest = manifestWith(0, 0);
    Track mic = trackWith(Kind::microphone, 0);
    mic.segments = {segmentRecord(Kind::microphone, 2), segmentRecord(Kind::microphone, 0),
                    segmentRecord(Kind::microphone, 1)};
    manifest.tracks = {mic};
    EXPECT_EQ(sendAll(manifest, confirmed(kHashB)),
              (std::vector<std::string>{"microphone/0", "microphone/1", "microphone/2"}));
}

TEST(UploadPlannerOrder, SegmentJobCarriesTheManifestRecord) {
    const RecordingManifest manifest = manifestWith(2, 2);
    const auto job = UploadPlanner::next(
        manifest, with(confirmed(kHashB), "microphone/0", item(Status::sent, 1)), kHashB, kNow);
    ASSERT_TRUE(job);
    // The job holds the manifest's own record for system/0, file path included.
    EXPECT_EQ(*job, UploadJob::segmentJob(Kind::system, manifest.tracks[1].segments[0]));
    EXPECT_EQ(job->segment.file, "system/000000.m4a");
}

// Order receives the candidates already filtered and sorted (the conflicted system/0 is absent),
// and next() takes the first entry of whatever it returns.
TEST(UploadPlannerOrder, OrderFunctionSeesTheSortedCandidatesAndDecides) {
    std::vector<std::string> seen;
    const UploadPlanner::Order reverse = [&seen](std::vector<UploadPlanner::Candidate> list) {
        seen.clear();
        for (const auto& [kind, segment] : list)
            seen.push_back(UploadState::key(kind, segment.sequence));
        return std::vector<UploadPlanner::Candidate>(list.rbegin(), list.rend());
    };
    // The conflict keeps system/0 out of the candidate list.
    UploadState state = with(confirmed(kHashB), "system/0", item(Status::conflict, 1, "x"));
    const auto job = UploadPlanner::next(manifestWith(2, 2), state, kHashB, kNow, reverse);
    EXPECT_EQ(seen, (std::vector<std::string>{"microphone/0", "microphone/1", "system/1"}));
    EXPECT_EQ(describe(job), "system/1");

    // Order is applied again to what remains on every pass: [mic/0, sys/0, mic/1] reversed gives
    // mic/1, then [mic/0, sys/0] gives sys/0, then mic/0.
    EXPECT_EQ(sendAll(manifestWith(2, 1), confirmed(kHashB), reverse),
              (std::vector<std::string>{"microphone/1", "system/0", "microphone/0"}));
}

// An empty list from Order means no job, even though units are due.
TEST(UploadPlannerOrder, OrderReturningNothingMeansNoJob) {
    const UploadPlanner::Order none = [](std::vector<UploadPlanner::Candidate>) {
        return std::vector<UploadPlanner::Candidate>{};
    };
    EXPECT_FALSE(UploadPlanner::next(manifestWith(2, 2), confirmed(kHashB), kHashB, kNow, none));
}

TEST(UploadPlannerOrder, RecordingWithoutSegmentsOnlyNeedsItsMetadata) {
    EXPECT_EQ(sendAll(manifestWith(0, 0), UploadState(kServer)),
              (std::vector<std::string>{"metadata(hash-b)"}));
}

// A conflict on the first metadata, with no hash accepted yet, blocks everything even a day later.
// retryStuck turns it into a failure due now, so the metadata comes next.
TEST(UploadPlannerNextEdge, RefusedFirstMetadataYieldsNothingUntilRetryStuck) {
    UploadState state(kServer);
    UploadPlanner::failed(UploadJob::metadataJob(kHashB), Status::conflict, "refused", kNow,
                          std::nullopt, state);
    EXPECT_FALSE(UploadPlanner::next(manifestWith(2, 2), state, kHashB, kNow + 24h));
    UploadPlanner::retryStuck(kNow + 24h, state);
    EXPECT_EQ(describe(UploadPlanner::next(manifestWith(2, 2), state, kHashB, kNow + 24h)),
              "metadata(hash-b)");
}

TEST(UploadPlannerNextEdge, ChangedMetadataWaitsItsTurnWhileSegmentsGo) {
    // Accepted with hash A; the manifest now hashes to B and B failed, due in 60 s.
    UploadState state = confirmed(kHashA);
    state.metadataFailure = item(Status::failed, 1, "Can't reach the server", kNow + 60s);
    const RecordingManifest manifest = manifestWith(2, 2);
    EXPECT_EQ(describe(UploadPlanner::next(manifest, state, kHashB, kNow)), "microphone/0");
    // At 59 s the changed metadata is still waiting, so segments keep going. At exactly 60 s it is
    // due and goes first.
    EXPECT_EQ(describe(UploadPlanner::next(manifest, state, kHashB, kNow + 59s)), "microphone/0");
    EXPECT_EQ(describe(UploadPlanner::next(manifest, state, kHashB, kNow + 60s)),
              "metadata(hash-b)");
}

// A due metadata is returned before any segment, without calling Order.
TEST(UploadPlannerNextEdge, MetadataIsChosenOverDueSegmentsWithoutConsultingOrder) {
    bool called = false;
    const UploadPlanner::Order spy = [&called](std::vector<UploadPlanner::Candidate> list) {
        called = true;
        return list;
    };
    const auto job = UploadPlanner::next(manifestWith(2, 2), confirmed(kHashA), kHashB, kNow, spy);
    EXPECT_EQ(describe(job), "metadata(hash-b)");
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quorel
