#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/recording/recording_manifest.h"
#include "core/upload/archive_answer.h"
#include "core/upload/upload_job.h"
#include "core/upload/upload_state.h"
#include "core/upload/upload_summary.h"
#include "core/util/timestamp.h"

namespace quorel {

// The upload decisions for one recording: what to send next, how an answer changes its state,
// when a retry falls due. No I/O and no clock: the current time is always passed in.
class UploadPlanner {
  public:
    // A segment that may be sent, with the kind of its track.
    using Candidate = std::pair<Track::Kind, Segment>;
    // Reorders the candidate list (the worker shuffles when configured to).
    using Order = std::function<std::vector<Candidate>(std::vector<Candidate>)>;

    // A server-directed delay (Retry-After) is clamped to this.
    static constexpr double maxServerDelaySeconds = 3600;
    // Recorded for the metadata when the server answers 404 to it.
    static constexpr const char* noArchiveApiText = "The server has no archive API (404)";
    static constexpr const char* missingRecordingText =
        "The server does not have the recording (404); sending its details again";

    // The metadata first whenever its current hash is unconfirmed and its failure (if any) is a
    // due `failed`; no segment before any metadata was ever confirmed; then the pending and due
    // segments by sequence, then kind name (microphone 0, system 0, microphone 1, ...), or in the
    // order `order` gives them. Absent when nothing is due.
    static std::optional<UploadJob> next(const RecordingManifest& manifest,
                                         const UploadState& state, const std::string& metadataHash,
                                         Timestamp now, const Order& order = {});

    // The earliest nextAttemptAt among `failed` items, or absent.
    static std::optional<Timestamp> nextWake(const UploadState& state);

    // The server confirmed `job`. A metadata success also reopens every segment in conflict.
    static void succeeded(const UploadJob& job, UploadState& state);

    // `job` failed with `status` (failed, conflict or corrupt) and the user-visible `error`.
    // A `failed` unit falls due after the backoff or the server's delay, whichever is longer;
    // conflict and corrupt units get no time and wait for a retry.
    static void failed(const UploadJob& job, UploadState::Status status, std::string error,
                       Timestamp now, std::optional<double> retryAfterSeconds, UploadState& state);

    // Why a `failed` unit after `attempts` attempts waits as long as failed() lets it, for the
    // log: "backoff after attempt 2", "the server asked for 60 s in Retry-After", that capped at
    // 3600 s, or the backoff when it is longer than what the server asked for.
    static std::string waitReason(int attempts, std::optional<double> retryAfterSeconds);

    // The network is back: every `failed` unit is due now, or at its server-directed time while
    // that is still ahead.
    static void networkRestored(Timestamp now, UploadState& state);

    // The user asked to retry everything: every unit not sent becomes `failed`, due now.
    static void retryStuck(Timestamp now, UploadState& state);

    // The server's answer to `job`, applied to the state. An unauthorized answer changes nothing
    // here (the worker pauses); a 404 to a segment means the server lost the recording, so the
    // metadata goes again first and the segment waits its backoff (missingRecordingText); a 404
    // to the metadata is a failure with noArchiveApiText. A
    // confirmation's page link becomes the state's pageURL when it can be opened
    // (WebURLResolver::serverLink against the state's server).
    static void apply(const ArchiveAnswer& answer, const UploadJob& job, Timestamp now,
                      UploadState& state);

    // The recording's progress on the state's server, given the hash of its current metadata.
    static UploadSummary summary(const RecordingManifest& manifest, const UploadState& state,
                                 const std::string& metadataHash);
};

}  // namespace quorel
