/*
 * Decides what to send next for one recording and records each server answer in that recording's
 * UploadState. next() picks the metadata body until the server has confirmed the current hash,
 * then the earliest pending or due segment. succeeded(), failed() and apply() update the per-unit
 * items: status, attempts, last error, next attempt time and server-directed time. nextWake()
 * gives the earliest retry time to sleep until, networkRestored() and retryStuck() make waiting or
 * stuck units due again, and summary() counts what the menu shows.
 */
#include "core/upload/upload_planner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/projects/web_url_resolver.h"
#include "core/upload/backoff.h"

namespace quorel {
namespace {

using Status = UploadState::Status;

// An item with no next-attempt time is due at once; succeeded() relies on this when it clears the
// time on reopened conflicts.
bool isDue(const UploadState::Item& item, Timestamp now) {
    return !item.nextAttemptAt || *item.nextAttemptAt <= now;
}

// A segment with no entry has never been tried and is pending. Sent, conflict and corrupt entries
// are never chosen, and a failed one only once its time has come.
bool isPendingOrDue(const UploadState& state, Track::Kind kind, int sequence, Timestamp now) {
    auto it = state.segments.find(UploadState::key(kind, sequence));
    if (it == state.segments.end()) return true;
    return it->second.status == Status::failed && isDue(it->second, now);
}

// Confirmed only when the server took exactly this body, so any manifest change that alters the
// hash makes the metadata pending again.
bool metadataConfirmed(const UploadState& state, const std::string& metadataHash) {
    return state.metadataSentHash && *state.metadataSentHash == metadataHash;
}

// Retry-After in whole microseconds, clamped to 0 ... 3600 s; NaN counts as no delay.
std::chrono::microseconds serverDelay(double seconds) {
    // The negated comparison catches NaN as well as zero and negative values.
    if (!(seconds > 0)) return std::chrono::microseconds{0};
    seconds = std::min(seconds, UploadPlanner::maxServerDelaySeconds);
    return std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

// The attempt count after one more attempt; a hand-edited file cannot make it overflow.
int oneMore(int attempts) {
    return attempts == std::numeric_limits<int>::max() ? attempts : attempts + 1;
}

// Due at once, without a server-directed time; status becomes failed.
void reopen(UploadState::Item& item, Timestamp now) {
    item.status = Status::failed;
    item.nextAttemptAt = now;
    item.serverDirectedUntil.reset();
}

}  // namespace

std::optional<UploadJob> UploadPlanner::next(const RecordingManifest& manifest,
                                             const UploadState& state,
                                             const std::string& metadataHash, Timestamp now,
                                             const Order& order) {
    // While the current body is unconfirmed, it goes first if it has never failed or its failure
    // is due; a conflict or corrupt metadata failure is never resent from here.
    if (!metadataConfirmed(state, metadataHash)) {
        const auto& failure = state.metadataFailure;
        if (!failure || (failure->status == Status::failed && isDue(*failure, now))) {
            return UploadJob::metadataJob(metadataHash);
        }
        // The server must have accepted the recording once before it takes any segment; a newer
        // body that is not yet due waits while the segments go on.
        if (!state.metadataSentHash) return std::nullopt;
    }

    std::vector<Candidate> candidates;
    for (const auto& track : manifest.tracks) {
        for (const auto& segment : track.segments) {
            if (isPendingOrDue(state, track.kind, segment.sequence, now)) {
                candidates.emplace_back(track.kind, segment);
            }
        }
    }
    // Ordering is by sequence, then by the track kind's name, so the tracks advance together:
    // sequence 3 of every track goes before sequence 4 of any. stable_sort keeps manifest order
    // for equal keys.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         if (a.second.sequence != b.second.sequence) {
                             return a.second.sequence < b.second.sequence;
                         }
                         return Track::toString(a.first) < Track::toString(b.first);
                     });
    // The caller's order may reorder or drop candidates; only the first one left is sent.
    if (order) candidates = order(std::move(candidates));
    if (candidates.empty()) return std::nullopt;
    return UploadJob::segmentJob(candidates.front().first, std::move(candidates.front().second));
}

std::optional<Timestamp> UploadPlanner::nextWake(const UploadState& state) {
    std::optional<Timestamp> earliest;
    auto consider = [&earliest](const UploadState::Item& item) {
        // Only failed items with a time count; sent and stuck units wait for no timer.
        if (item.status != Status::failed || !item.nextAttemptAt) return;
        if (!earliest || *item.nextAttemptAt < *earliest) earliest = item.nextAttemptAt;
    };
    if (state.metadataFailure) consider(*state.metadataFailure);
    for (const auto& [key, item] : state.segments) consider(item);
    return earliest;
}

void UploadPlanner::succeeded(const UploadJob& job, UploadState& state) {
    if (job.isMetadata()) {
        state.metadataSentHash = job.hash;
        state.metadataFailure.reset();
        // A conflict may have been the server missing the recording's metadata; now that it has
        // it, those segments get another chance at once.
        for (auto& [key, item] : state.segments) {
            if (item.status != Status::conflict) continue;
            // With its time reset, the segment is due at once through isDue().
            item.status = Status::failed;
            item.nextAttemptAt.reset();
            item.serverDirectedUntil.reset();
        }
        return;
    }
    const std::string key = UploadState::key(job.trackKind, job.segment.sequence);
    auto it = state.segments.find(key);
    // The attempt count carries over, so the record shows how many tries the segment took; the
    // error and both times are cleared.
    const int previousAttempts = it == state.segments.end() ? 0 : it->second.attempts;
    state.segments[key] = UploadState::Item{Status::sent, oneMore(previousAttempts), std::nullopt,
                                            std::nullopt, std::nullopt};
}

void UploadPlanner::failed(const UploadJob& job, UploadState::Status status, std::string error,
                           Timestamp now, std::optional<double> retryAfterSeconds,
                           UploadState& state) {
    // Two kinds of slot: the metadata failure is optional, while operator[] creates a segment's
    // entry with default values.
    std::optional<UploadState::Item>* metadataSlot = nullptr;
    UploadState::Item* segmentSlot = nullptr;
    int previousAttempts = 0;
    if (job.isMetadata()) {
        metadataSlot = &state.metadataFailure;
        if (state.metadataFailure) previousAttempts = state.metadataFailure->attempts;
    } else {
        segmentSlot = &state.segments[UploadState::key(job.trackKind, job.segment.sequence)];
        // A fresh entry starts at 0 attempts, which is "no previous attempt".
        previousAttempts = segmentSlot->attempts;
    }

    UploadState::Item item;
    item.attempts = oneMore(previousAttempts);
    item.status = status;
    item.lastError = std::move(error);
    // Only a transient failure gets a retry time. Conflict and corrupt items carry none and stay
    // until retryStuck(), or until a metadata success reopens the conflicts.
    if (status == Status::failed) {
        const std::chrono::microseconds backoff = Backoff::delay(item.attempts);
        std::optional<std::chrono::microseconds> fromServer;
        if (retryAfterSeconds) fromServer = serverDelay(*retryAfterSeconds);
        // Worked example: attempt 3 with Retry-After 12 gives a backoff of 20 s against a server
        // delay of 12 s, so the wait is 20 s. With Retry-After 60, the wait is 60 s and
        // serverDirectedUntil records it.
        const auto delay = fromServer ? std::max(backoff, *fromServer) : backoff;
        item.nextAttemptAt = now + delay;
        // A zero server delay is not recorded, so networkRestored() treats the item as plain
        // backoff.
        if (fromServer && *fromServer > std::chrono::microseconds{0}) {
            item.serverDirectedUntil = now + *fromServer;
        }
    }

    if (metadataSlot) {
        *metadataSlot = std::move(item);
    } else {
        *segmentSlot = std::move(item);
    }
}

// Worked example: waitReason(3, 12) gives "backoff after attempt 3, longer than the 12 s the
// server asked for in Retry-After", while waitReason(3, 60.5) gives "the server asked for 60.5 s
// in Retry-After".
std::string UploadPlanner::waitReason(int attempts, std::optional<double> retryAfterSeconds) {
    const std::string backoff = "backoff after attempt " + std::to_string(attempts);
    if (!retryAfterSeconds || !(*retryAfterSeconds > 0)) return backoff;
    const double asked = *retryAfterSeconds;
    char number[32];
    const bool whole = std::isfinite(asked) && asked == std::floor(asked);
    std::snprintf(number, sizeof number, whole ? "%.0f" : "%.1f", asked);
    const std::string askedText = std::string(number) + " s";
    // The comparison matches the max() in failed(), so the text names the wait that actually
    // applies.
    if (Backoff::delay(attempts) > serverDelay(asked)) {
        return backoff + ", longer than the " + askedText + " the server asked for in Retry-After";
    }
    std::string reason = "the server asked for " + askedText + " in Retry-After";
    if (asked > maxServerDelaySeconds) {
        reason += ", capped at " + std::to_string(static_cast<int>(maxServerDelaySeconds)) + " s";
    }
    return reason;
}

void UploadPlanner::networkRestored(Timestamp now, UploadState& state) {
    // After the network comes back, a failed item becomes due now unless the server asked for a
    // later time, which still holds; a server time that has passed is dropped.
    auto restore = [now](UploadState::Item& item) {
        if (item.status != Status::failed) return;
        if (item.serverDirectedUntil && *item.serverDirectedUntil > now) {
            item.nextAttemptAt = item.serverDirectedUntil;
        } else {
            item.nextAttemptAt = now;
            item.serverDirectedUntil.reset();
        }
    };
    if (state.metadataFailure) restore(*state.metadataFailure);
    for (auto& [key, item] : state.segments) restore(item);
}

void UploadPlanner::retryStuck(Timestamp now, UploadState& state) {
    // attempts and lastError stay, so the next failure continues the backoff sequence.
    for (auto& [key, item] : state.segments) {
        // Sent segments stay as they are; failed, conflict and corrupt ones become failed and due
        // now.
        if (item.status != Status::sent) reopen(item, now);
    }
    if (state.metadataFailure) reopen(*state.metadataFailure, now);
}

void UploadPlanner::apply(const ArchiveAnswer& answer, const UploadJob& job, Timestamp now,
                          UploadState& state) {
    // Maps the server's answer to the job onto the state.
    switch (answer.kind) {
        case ArchiveAnswer::Kind::ok:
            succeeded(job, state);
            // A link that cannot be opened safely leaves the one named before.
            if (answer.pageLink) {
                if (auto url = WebURLResolver::serverLink(*answer.pageLink, state.server))
                    state.pageURL = std::move(*url);
            }
            return;
        case ArchiveAnswer::Kind::transient:
            failed(job, Status::failed, answer.message, now, answer.retryAfterSeconds, state);
            return;
        case ArchiveAnswer::Kind::conflict:
            failed(job, Status::conflict, answer.message, now, std::nullopt, state);
            return;
        case ArchiveAnswer::Kind::missingRecording:
            // A missing-recording answer to the metadata itself is kept as a transient failure
            // carrying noArchiveApiText, so it is retried on backoff.
            if (job.isMetadata()) {
                failed(job, Status::failed, noArchiveApiText, now, std::nullopt, state);
            } else {
                // The metadata goes again at once, the segment after its backoff: a server that
                // takes the metadata and keeps answering 404 to the segment is asked ever less
                // often, not in a tight loop.
                state.metadataSentHash.reset();
                state.metadataFailure.reset();
                failed(job, Status::failed, missingRecordingText, now, std::nullopt, state);
            }
            return;
        // Nothing is recorded for an unauthorized answer: no attempt is counted and the unit stays
        // as it was.
        case ArchiveAnswer::Kind::unauthorized:
            return;
    }
}

UploadSummary UploadPlanner::summary(const RecordingManifest& manifest, const UploadState& state,
                                     const std::string& metadataHash) {
    UploadSummary summary;
    for (const auto& track : manifest.tracks) {
        for (const auto& segment : track.segments) {
            // Every segment in the manifest counts toward the total; one with no entry yet counts
            // only there.
            ++summary.total;
            auto it = state.segments.find(UploadState::key(track.kind, segment.sequence));
            if (it == state.segments.end()) continue;
            const UploadState::Item& item = it->second;
            switch (item.status) {
                case Status::sent:
                    ++summary.sent;
                    break;
                case Status::conflict:
                case Status::corrupt:
                    // The latest stuck text wins over anything seen before.
                    ++summary.stuck;
                    summary.lastError = item.lastError;
                    break;
                case Status::failed:
                    ++summary.waiting;
                    // A waiting error is kept only when none was seen before, so a stuck error
                    // found later overrides it.
                    if (!summary.lastError) summary.lastError = item.lastError;
                    break;
            }
        }
    }

    const bool confirmed = metadataConfirmed(state, metadataHash);
    // The metadata failure counts only while the current body is unconfirmed, and its error fills
    // lastError only when no segment supplied one.
    if (state.metadataFailure && !confirmed) {
        const UploadState::Item& failure = *state.metadataFailure;
        if (failure.status == Status::conflict || failure.status == Status::corrupt) {
            ++summary.stuck;
        } else if (failure.status == Status::failed) {
            ++summary.waiting;
        }
        if (!summary.lastError) summary.lastError = failure.lastError;
    }

    // Done requires that capture is over, every segment is sent and this exact body is confirmed.
    // A finished recording with 4 of 4 segments sent but a changed manifest not yet resent is not
    // done, while one with no segments is done once its metadata is confirmed.
    summary.done = manifest.captureStatus != CaptureStatus::recording &&
                   summary.sent == summary.total && confirmed;
    return summary;
}

}  // namespace quorel
