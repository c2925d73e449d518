/*
 * Checks UploadPlanner::summary, which reduces a manifest, a receipt and the current metadata hash
 * to counts and one text. The fields are the sent, total, stuck and waiting counts, a text, and a
 * done flag. Total counts only the manifest's segments, while the metadata can add to stuck or
 * waiting. The tables cover when a recording counts as done, how a stored metadata failure is
 * counted, and which failure's text is chosen when several exist.
 */
#include <gtest/gtest.h>

#include "core/upload/upload_planner.h"
#include "core/upload/upload_test_support.h"

namespace quorel {
namespace {

using namespace std::chrono;
using namespace quorel::testing;
using Status = UploadState::Status;

const std::string kHash = "hash-b";

// Marks every segment of both tracks sent and stores the given metadata hash; the default equals
// kHash, the hash every test passes as current.
UploadState allSent(int microphone, int system, const std::optional<std::string>& hash = kHash) {
    UploadState state(kServer);
    state.metadataSentHash = hash;
    for (int i = 0; i < microphone; ++i)
        state.segments["microphone/" + std::to_string(i)] = item(Status::sent, 1);
    for (int i = 0; i < system; ++i)
        state.segments["system/" + std::to_string(i)] = item(Status::sent, 1);
    return state;
}

TEST(UploadSummary, FieldsAndEquality) {
    // The fields in order are sent, total, stuck, waiting, text and done.
    const UploadSummary a{1, 4, 1, 1, std::string("x"), false};
    EXPECT_EQ(a, (UploadSummary{1, 4, 1, 1, std::string("x"), false}));
    EXPECT_NE(a, (UploadSummary{1, 4, 1, 1, std::nullopt, false}));
    EXPECT_NE(a, (UploadSummary{1, 4, 1, 1, std::string("x"), true}));
    EXPECT_NE(a, (UploadSummary{2, 4, 1, 1, std::string("x"), false}));
    EXPECT_EQ(UploadSummary{}, (UploadSummary{0, 0, 0, 0, std::nullopt, false}));
}

TEST(UploadSummary, StuckTextWinsOverAnEarlierWaitingText) {
    UploadState state(kServer);
    state.metadataSentHash = kHash;
    state.segments["microphone/0"] = item(Status::sent, 1);
    // This failed entry's text comes first in manifest order, but the conflict below is stuck and
    // its text is chosen. The result is sent 1, total 4, stuck 1, waiting 1; system/1 has no entry
    // and counts in no group.
    state.segments["microphone/1"] = item(Status::failed, 1, "Can't reach the server", kNow + 5s);
    state.segments["system/0"] =
        item(Status::conflict, 1, "The server holds different content for this segment");
    EXPECT_EQ(
        UploadPlanner::summary(manifestWith(2, 2), state, kHash),
        (UploadSummary{1, 4, 1, 1, "The server holds different content for this segment", false}));
}

// One table row: the inputs, the full expected summary, and a name used as the test's suffix.
struct SummaryCase {
    const char* name;
    RecordingManifest manifest;
    UploadState state;
    UploadSummary expected;
};

class UploadSummaryTable : public ::testing::TestWithParam<SummaryCase> {};

// Each row is checked against kHash as the current metadata hash.
TEST_P(UploadSummaryTable, Computes) {
    EXPECT_EQ(UploadPlanner::summary(GetParam().manifest, GetParam().state, kHash),
              GetParam().expected);
}

// Has the same segments as manifestWith(1, 1) but lists the system track first, to show that the
// summary walks tracks in manifest order.
RecordingManifest systemFirst() {
    RecordingManifest manifest = manifestWith(1, 1);
    std::swap(manifest.tracks[0], manifest.tracks[1]);
    return manifest;
}

// Applies the lambda to a copy of the state and returns it, so a table row can start from allSent
// and adjust it.
template <class Change>
UploadState changed(UploadState state, Change change) {
    change(state);
    return state;
}

// Done needs every manifest segment sent, the stored hash equal to the current one, and a capture
// that is no longer recording. Completed, interrupted and partial all qualify, and so does a
// manifest with no segments. A stale or missing hash adds no count and only keeps done false.
// Entries beyond the manifest are ignored, so 3+3 sent against 1+1 gives 2 of 2.
INSTANTIATE_TEST_SUITE_P(Done, UploadSummaryTable,
                         ::testing::Values(SummaryCase{"still_recording",
                                                       manifestWith(2, 2, CaptureStatus::recording),
                                                       allSent(2, 2),
                                                       {4, 4, 0, 0, std::nullopt, false}},
                                           SummaryCase{"completed",
                                                       manifestWith(2, 2, CaptureStatus::completed),
                                                       allSent(2, 2),
                                                       {4, 4, 0, 0, std::nullopt, true}},
                                           SummaryCase{
                                               "interrupted",
                                               manifestWith(2, 2, CaptureStatus::interrupted),
                                               allSent(2, 2),
                                               {4, 4, 0, 0, std::nullopt, true}},
                                           SummaryCase{"partial",
                                                       manifestWith(2, 2, CaptureStatus::partial),
                                                       allSent(2, 2),
                                                       {4, 4, 0, 0, std::nullopt, true}},
                                           SummaryCase{"metadata_confirmed_with_older_hash",
                                                       manifestWith(2, 2),
                                                       allSent(2, 2, "hash-a"),
                                                       {4, 4, 0, 0, std::nullopt, false}},
                                           SummaryCase{"metadata_never_confirmed",
                                                       manifestWith(2, 2),
                                                       allSent(2, 2, std::nullopt),
                                                       {4, 4, 0, 0, std::nullopt, false}},
                                           SummaryCase{"one_segment_missing",
                                                       manifestWith(2, 2),
                                                       allSent(2, 1),
                                                       {3, 4, 0, 0, std::nullopt, false}},
                                           SummaryCase{"no_segments_at_all",
                                                       manifestWith(0, 0),
                                                       allSent(0, 0),
                                                       {0, 0, 0, 0, std::nullopt, true}},
                                           SummaryCase{"entries_beyond_the_manifest_do_not_count",
                                                       manifestWith(1, 1),
                                                       allSent(3, 3),
                                                       {2, 2, 0, 0, std::nullopt, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Metadata, UploadSummaryTable,
    ::testing::Values(
        SummaryCase{"failure_ignored_while_hash_is_current",
                    manifestWith(1, 1),
                    changed(allSent(1, 1),
                            [](UploadState& s) {
                                // While the stored hash is current, a stored metadata failure is
                                // ignored entirely: nothing stuck, no text, and done.
                                s.metadataFailure = item(Status::conflict, 1, "refused");
                            }),
                    {2, 2, 0, 0, std::nullopt, true}},
        SummaryCase{"failed_counts_as_waiting",
                    manifestWith(1, 1),
                    changed(allSent(1, 1, "hash-a"),
                            [](UploadState& s) {
                                // A failed metadata with a stale hash adds one waiting and its
                                // text, without changing sent or total.
                                s.metadataFailure =
                                    item(Status::failed, 1, "Can't reach the server", kNow);
                            }),
                    {2, 2, 0, 1, "Can't reach the server", false}},
        SummaryCase{"conflict_counts_as_stuck",
                    manifestWith(1, 1),
                    changed(allSent(0, 0, std::nullopt),
                            [](UploadState& s) {
                                // A conflict, like the corrupt status in the next row, adds one
                                // stuck. A stored sent status in the row after that adds no count
                                // but still supplies its text.
                                s.metadataFailure = item(Status::conflict, 1, "Invalid metadata");
                            }),
                    {0, 2, 1, 0, "Invalid metadata", false}},
        SummaryCase{
            "corrupt_counts_as_stuck",
            manifestWith(1, 1),
            changed(allSent(0, 0, std::nullopt),
                    [](UploadState& s) { s.metadataFailure = item(Status::corrupt, 1, "bad"); }),
            {0, 2, 1, 0, "bad", false}},
        SummaryCase{
            "stored_sent_adds_nothing_but_its_text",
            manifestWith(1, 1),
            changed(allSent(0, 0, std::nullopt),
                    [](UploadState& s) { s.metadataFailure = item(Status::sent, 1, "odd"); }),
            {0, 2, 0, 0, "odd", false}},
        SummaryCase{"segment_text_comes_before_the_metadata_text",
                    manifestWith(2, 0),
                    changed(allSent(0, 0, "hash-a"),
                            [](UploadState& s) {
                                // The stuck metadata failure still counts as stuck 1, yet the
                                // segment's waiting text below is chosen over it: segment texts
                                // take precedence over the metadata text.
                                s.metadataFailure = item(Status::conflict, 1, "Invalid metadata");
                                s.segments["microphone/1"] =
                                    item(Status::failed, 1, "Can't reach the server");
                            }),
                    {0, 2, 1, 1, "Can't reach the server", false}},
        SummaryCase{"failure_without_text_keeps_none",
                    manifestWith(1, 0),
                    changed(allSent(0, 0, std::nullopt),
                            [](UploadState& s) { s.metadataFailure = item(Status::failed, 1); }),
                    {0, 1, 0, 1, std::nullopt, false}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Texts, UploadSummaryTable,
    ::testing::Values(
        SummaryCase{"first_waiting_text_is_kept",
                    manifestWith(3, 0),
                    changed(allSent(0, 0),
                            [](UploadState& s) {
                                // Both are failed, giving waiting 2, and the text stays at the
                                // first one met, "first"; microphone/1 has no entry and counts
                                // nowhere.
                                s.segments["microphone/0"] = item(Status::failed, 1, "first");
                                s.segments["microphone/2"] = item(Status::failed, 1, "second");
                            }),
                    {0, 3, 0, 2, "first", false}},
        SummaryCase{"last_stuck_text_wins",
                    manifestWith(3, 0),
                    changed(allSent(0, 0),
                            [](UploadState& s) {
                                // Among stuck texts the last one met wins, so "second" replaces
                                // "first"; the failed "third" is only waiting and cannot replace a
                                // stuck text.
                                s.segments["microphone/0"] = item(Status::conflict, 1, "first");
                                s.segments["microphone/1"] = item(Status::corrupt, 1, "second");
                                s.segments["microphone/2"] = item(Status::failed, 1, "third");
                            }),
                    {0, 3, 2, 1, "second", false}},
        SummaryCase{"manifest_order_not_key_order",
                    systemFirst(),
                    // "system/0" sorts after "microphone/0", but the system track is listed first
                    // here, so its text is the earlier one.
                    changed(allSent(0, 0),
                            [](UploadState& s) {
                                s.segments["microphone/0"] = item(Status::corrupt, 1, "microphone");
                                s.segments["system/0"] = item(Status::corrupt, 1, "system");
                            }),
                    {0, 2, 2, 0, "microphone", false}},
        SummaryCase{"waiting_and_stuck_counted_per_unit",
                    manifestWith(3, 3),
                    changed(allSent(1, 1),
                            [](UploadState& s) {
                                // Counts go by unit, not by attempt, so two attempts still make
                                // one waiting. The result is 2 sent, 6 total, 1 stuck and 2
                                // waiting, with the corrupt entry's stuck text; microphone/2 has
                                // no entry and is in no group.
                                s.segments["microphone/1"] =
                                    item(Status::failed, 2, "Can't reach the server");
                                s.segments["system/1"] =
                                    item(Status::failed, 1, "Can't reach the server");
                                s.segments["system/2"] = item(
                                    Status::corrupt, 1, "The segment file is missing on this Mac");
                            }),
                    {2, 6, 1, 2, "The segment file is missing on this Mac", false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorel
