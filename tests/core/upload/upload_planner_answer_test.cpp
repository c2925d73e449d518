/*
 * Checks UploadPlanner::apply, which turns one archive answer for one job into changes to
 * UploadState. A table runs each kind of answer against a metadata job and a segment job from the
 * same start state and compares the whole state, so any side effect outside the expected edit
 * fails the test. Further tests cover where a confirmation's page link ends up, and the loop of a
 * segment 404 followed by a metadata resend.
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

// Its hash differs from the start state's accepted hash-a, so accepting it means the manifest
// changed.
const UploadJob kMetadata = UploadJob::metadataJob("hash-b");
// Matches the start state's system/0, which has 2 attempts, so every result for it shows 3.
const UploadJob kSystem0 = UploadJob::segmentJob(Kind::system, segmentRecord(Kind::system, 0));

// A recording that was accepted with hash-a and has history on every kind of unit.
UploadState startState() {
    UploadState state(kServer);
    state.metadataSentHash = "hash-a";
    state.metadataFailure = item(Status::failed, 1, "Can't reach the server", kNow - 5s);
    state.segments["microphone/0"] = item(Status::sent, 1);
    state.segments["microphone/1"] = item(Status::conflict, 1, "different");
    state.segments["system/0"] = item(Status::failed, 2, "Can't reach the server", kNow - 1s);
    return state;
}

struct AnswerCase {
    const char* name;
    ArchiveAnswer answer;
    UploadJob job;
    UploadState expected;
};

class UploadPlannerApply : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UploadPlannerApply, ChangesTheStateAsTheAnswerSays) {
    UploadState state = startState();
    UploadPlanner::apply(GetParam().answer, GetParam().job, kNow, state);
    EXPECT_EQ(state, GetParam().expected);
}

// Builds an expected state as the start state plus one edit, so each row names only what differs.
UploadState changed(void (*change)(UploadState&)) {
    UploadState state = startState();
    change(state);
    return state;
}

// The last lambda turns each row's name into the test name. Unauthorized answers are expected to
// leave the start state exactly as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadPlannerApply,
    ::testing::Values(
        AnswerCase{"ok_for_a_segment", ArchiveAnswer::ok(), kSystem0,
                   changed([](UploadState& s) { s.segments["system/0"] = item(Status::sent, 3); })},
        AnswerCase{"ok_for_the_metadata", ArchiveAnswer::ok(), kMetadata,
                   changed([](UploadState& s) {
                       // Accepting the metadata records its hash and drops the old failure. The
                       // conflicted microphone/1 is reopened as failed with no time, keeping its
                       // attempts and message.
                       s.metadataSentHash = "hash-b";
                       s.metadataFailure.reset();
                       s.segments["microphone/1"] = item(Status::failed, 1, "different");
                   })},
        AnswerCase{"transient_for_a_segment", ArchiveAnswer::transient("Can't reach the server"),
                   kSystem0, changed([](UploadState& s) {
                       // The backoff after the third attempt is 20 s, following 5, 10, 20.
                       s.segments["system/0"] =
                           item(Status::failed, 3, "Can't reach the server", kNow + 20s);
                   })},
        AnswerCase{"transient_with_retry_after", ArchiveAnswer::transient("The server is busy", 90),
                   kSystem0, changed([](UploadState& s) {
                       // A 90 s Retry-After is longer than the 20 s backoff, so it sets both the
                       // next attempt and serverDirectedUntil.
                       s.segments["system/0"] =
                           item(Status::failed, 3, "The server is busy", kNow + 90s, kNow + 90s);
                   })},
        AnswerCase{
            "transient_for_the_metadata", ArchiveAnswer::transient("The server is busy", 7200),
            kMetadata, changed([](UploadState& s) {
                // A Retry-After of 7200 s is capped at 3600 s. The attempts go from 1 to 2.
                s.metadataFailure =
                    item(Status::failed, 2, "The server is busy", kNow + 3600s, kNow + 3600s);
            })},
        AnswerCase{"conflict_for_a_segment",
                   ArchiveAnswer::conflict("The server holds different content for this segment"),
                   kSystem0, changed([](UploadState& s) {
                       s.segments["system/0"] =
                           item(Status::conflict, 3,
                                "The server holds different content for this segment");
                   })},
        AnswerCase{"conflict_ignores_a_stray_retry_after",
                   ArchiveAnswer{ArchiveAnswer::Kind::conflict, "no", 60}, kSystem0,
                   changed([](UploadState& s) {
                       // A conflict gets no times, even when the answer carries a Retry-After.
                       s.segments["system/0"] = item(Status::conflict, 3, "no");
                   })},
        AnswerCase{"conflict_for_the_metadata", ArchiveAnswer::conflict("Invalid metadata"),
                   kMetadata, changed([](UploadState& s) {
                       s.metadataFailure = item(Status::conflict, 2, "Invalid metadata");
                   })},
        AnswerCase{"missing_recording_for_a_segment", ArchiveAnswer::missingRecording(), kSystem0,
                   changed([](UploadState& s) {
                       // A 404 on a segment means the server lost the recording. The accepted hash
                       // and any metadata failure are forgotten so the metadata is sent again, and
                       // the segment backs off 20 s.
                       s.metadataSentHash.reset();
                       s.metadataFailure.reset();
                       s.segments["system/0"] =
                           item(Status::failed, 3, UploadPlanner::missingRecordingText, kNow + 20s);
                   })},
        AnswerCase{"missing_recording_for_the_metadata", ArchiveAnswer::missingRecording(),
                   kMetadata, changed([](UploadState& s) {
                       // A 404 on the metadata itself means no archive API, retried after the 10 s
                       // backoff for attempt 2.
                       s.metadataFailure = item(Status::failed, 2,
                                                "The server has no archive API (404)", kNow + 10s);
                   })},
        AnswerCase{"unauthorized_for_a_segment", ArchiveAnswer::unauthorized(), kSystem0,
                   startState()},
        AnswerCase{"unauthorized_for_the_metadata", ArchiveAnswer::unauthorized(), kMetadata,
                   startState()}),
    [](const auto& info) { return std::string(info.param.name); });

ArchiveAnswer okWithLink(std::optional<std::string> link) {
    ArchiveAnswer answer = ArchiveAnswer::ok();
    answer.pageLink = std::move(link);
    return answer;
}

// A relative link is resolved against the server's origin and an absolute one is kept. A script
// link, a scheme-relative link and a link on an answer that is not ok all leave the earlier
// pageURL.
TEST(UploadPlannerApply, AConfirmationsPageLinkIsKeptResolvedAgainstTheServer) {
    const std::string before = "https://old.example/archive/r";
    const struct {
        const char* name;
        ArchiveAnswer answer;
        std::optional<std::string> pageURL;
    } cases[] = {
        {"path", okWithLink("/archive/r?token=ab"), "https://archive.example/archive/r?token=ab"},
        {"absolute", okWithLink("https://pages.example/r"), "https://pages.example/r"},
        // An answer without a usable link leaves the page named before.
        {"none", ArchiveAnswer::ok(), before},
        {"script", okWithLink("javascript:alert(1)"), before},
        {"other_host_relative", okWithLink("//evil.example/r"), before},
        {"not_a_confirmation",
         ArchiveAnswer{ArchiveAnswer::Kind::transient, "busy", std::nullopt, "/archive/r"}, before},
    };
    for (const auto& c : cases) {
        // Each case runs with both job kinds, because link handling does not depend on the job.
        for (const UploadJob& job : {kMetadata, kSystem0}) {
            UploadState state = startState();
            state.pageURL = before;
            UploadPlanner::apply(c.answer, job, kNow, state);
            EXPECT_EQ(state.pageURL, c.pageURL) << c.name;
        }
    }
}

TEST(UploadPlannerApply, SegmentUnknownToTheServerSendsTheMetadataAgainFirst) {
    UploadState state(kServer);
    state.metadataSentHash = "hash-b";
    const RecordingManifest manifest = manifestWith(2, 2);
    // The metadata is already accepted with hash-b, so the first job is a segment.
    auto job = UploadPlanner::next(manifest, state, "hash-b", kNow);
    ASSERT_TRUE(job && !job->isMetadata());
    // The 404 clears metadataSentHash, which is why the next job is the metadata.
    UploadPlanner::apply(ArchiveAnswer::missingRecording(), *job, kNow, state);
    const UploadJob segment = *job;
    job = UploadPlanner::next(manifest, state, "hash-b", kNow);
    ASSERT_TRUE(job);
    EXPECT_EQ(*job, UploadJob::metadataJob("hash-b"));

    // A server that takes the metadata and answers 404 to the segment again is not asked in a
    // tight loop: the segment waits a growing backoff each time.
    std::vector<Timestamp> due;
    // Each round accepts the metadata, checks that the segment still waits on its own retry time,
    // and then fails it again. With the backoff starting at 5 s and doubling, the due times are
    // kNow+5s, kNow+10s and kNow+20s.
    for (int round = 0; round < 3; ++round) {
        UploadPlanner::apply(ArchiveAnswer::ok(), UploadJob::metadataJob("hash-b"), kNow, state);
        const auto& item =
            state.segments.at(UploadState::key(segment.trackKind, segment.segment.sequence));
        ASSERT_TRUE(item.nextAttemptAt);
        EXPECT_GT(*item.nextAttemptAt, kNow);
        due.push_back(*item.nextAttemptAt);
        UploadPlanner::apply(ArchiveAnswer::missingRecording(), segment, kNow, state);
    }
    EXPECT_LT(due[0], due[1]);
    EXPECT_LT(due[1], due[2]);
}

// Pins the exact text, which also appears in the missing_recording_for_the_metadata row.
TEST(UploadPlannerApply, NoArchiveApiText) {
    EXPECT_STREQ(UploadPlanner::noArchiveApiText, "The server has no archive API (404)");
}

}  // namespace
}  // namespace quorel
