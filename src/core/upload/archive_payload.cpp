/*
 * Builds the archive metadata document from a recording manifest. metadata converts every track's
 * sample rate first and fails the whole document if any cannot become an integer. It then
 * assembles tracks, events and, once capture is no longer recording, the final segment lists,
 * cutting user text to the header's limits. The JSON is dumped compactly and every '/' is escaped
 * in a second pass, so the bytes depend only on the manifest and folder. hash is the SHA-256 of
 * those bytes.
 */
#include "core/upload/archive_payload.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/upload/unicode_text.h"
#include "core/util/iso_date.h"
#include "core/util/sha256.h"

namespace quorel {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kDefaultTitle = "Recording";

// Negative offsets and durations are sent as 0, so the document never carries a negative time.
std::int64_t notNegative(std::int64_t value) {
    return std::max<std::int64_t>(value, 0);
}

// The sample rate truncated toward zero, or absent when it is not finite or does not fit.
std::optional<std::int64_t> integerSampleRate(double rate) {
    if (!std::isfinite(rate)) return std::nullopt;
    const double whole = std::trunc(rate);
    // -2^63 is exact in a double and fits; 2^63 is exact and does not.
    constexpr double kLimit = 9223372036854775808.0;
    // E.g. 48000.7 truncates to 48000 and is kept, while 1e19 is at or past 2^63 and is refused.
    if (whole < -kLimit || whole >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::string describe(double value) {
    char text[64];
    // %g gives at most six significant digits, e.g. "1e+19" or "nan", so the log message stays
    // short and always fits the buffer.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

Json trackBody(const Track& track, std::int64_t sampleRate) {
    Json body = {{"kind", Track::toString(track.kind)},
                 {"container", track.format.container},
                 {"codec", track.format.codec},
                 {"sampleRate", sampleRate},
                 {"channels", track.format.channels}};
    if (track.format.bitrate) body["bitrate"] = *track.format.bitrate;
    if (track.sourceDevice) {
        // The device uid identifies hardware on this computer and stays here.
        body["sourceDevice"] =
            UnicodeText::prefix(track.sourceDevice->name, ArchivePayload::maxSourceDeviceLength);
    }
    return body;
}

Json eventBody(const RecordingEvent& event) {
    Json details = Json::object();
    // If a key repeats, the later value overwrites the earlier one.
    for (const auto& [key, value] : event.details) details[key] = value;
    return {{"offsetMs", notNegative(event.offsetMs)},
            {"type", UnicodeText::prefix(RecordingEvent::toString(event.type),
                                         ArchivePayload::maxEventTypeLength)},
            {"details", std::move(details)}};
}

Json eventsBody(const std::vector<RecordingEvent>& events) {
    Json body = Json::array();
    if (events.size() <= ArchivePayload::maxEvents) {
        for (const auto& event : events) body.push_back(eventBody(event));
        return body;
    }
    // The start stays, then the most recent history.
    body.push_back(eventBody(events.front()));
    // E.g. with 10005 events this starts at index 6, so event 0 plus indices 6 to 10004 are sent,
    // 10000 in all.
    for (auto it = events.end() - static_cast<std::ptrdiff_t>(ArchivePayload::maxEvents - 1);
         it != events.end(); ++it) {
        body.push_back(eventBody(*it));
    }
    return body;
}

Json finalBody(const std::vector<Track>& tracks) {
    Json finalTracks = Json::array();
    for (const auto& track : tracks) {
        Json segments = Json::array();
        // Segments past the limit are left out, keeping the first maxFinalSegments of each track
        // in manifest order.
        const std::size_t count = std::min(track.segments.size(), ArchivePayload::maxFinalSegments);
        for (std::size_t i = 0; i < count; ++i) {
            const Segment& s = track.segments[i];
            segments.push_back({{"sequence", s.sequence},
                                {"startFrame", s.startFrame},
                                {"frames", s.frames},
                                {"byteSize", s.byteSize},
                                {"sha256", s.sha256}});
        }
        finalTracks.push_back(
            {{"kind", Track::toString(track.kind)}, {"segments", std::move(segments)}});
    }
    return {{"tracks", std::move(finalTracks)}};
}

}  // namespace

bool ArchivePayload::isArchivable(const RecordingManifest& manifest) {
    return manifest.schemaVersion >= 2 &&
           std::none_of(manifest.tracks.begin(), manifest.tracks.end(),
                        [](const Track& t) { return t.kind == Track::Kind::mixed; });
}

Expected<std::string, std::string> ArchivePayload::metadata(const RecordingManifest& manifest,
                                                            const std::filesystem::path& folder) {
    Json tracks = Json::array();
    for (const auto& track : manifest.tracks) {
        // Checked before anything else is built, so an unusable rate fails the recording without a
        // partial document.
        const auto sampleRate = integerSampleRate(track.format.sampleRate);
        if (!sampleRate) {
            return Unexpected{"The " + std::string(Track::toString(track.kind)) +
                              " track's sample rate " + describe(track.format.sampleRate) +
                              " cannot be sent"};
        }
        tracks.push_back(trackBody(track, *sampleRate));
    }

    // A title that is empty after trimming is sent as "Recording"; a trimmed title is then cut to
    // maxTitleLength characters.
    const std::string_view title = UnicodeText::trimmed(manifest.title);
    Json body = {
        {"title", UnicodeText::prefix(title.empty() ? kDefaultTitle : title, maxTitleLength)},
        {"startedAt", IsoDate::formatSeconds(manifest.startedAt)},
        {"captureStatus", toString(manifest.captureStatus)},
        {"localPath", UnicodeText::prefix(folder.string(), maxLocalPathLength)},
        {"tracks", std::move(tracks)},
        {"events", eventsBody(manifest.events)}};
    if (manifest.projectId) body["projectId"] = *manifest.projectId;
    if (manifest.projectName) {
        body["projectName"] = UnicodeText::prefix(*manifest.projectName, maxProjectNameLength);
    }
    if (manifest.endedAt) body["endedAt"] = IsoDate::formatSeconds(*manifest.endedAt);
    if (manifest.durationMs) body["durationMs"] = notNegative(*manifest.durationMs);
    // The final segment lists appear for every captureStatus except recording.
    if (manifest.captureStatus != CaptureStatus::recording)
        body["final"] = finalBody(manifest.tracks);

    std::string compact;
    try {
        // Objects keep their keys sorted. Ill-formed UTF-8 from a title or a path becomes U+FFFD
        // instead of failing the document.
        compact = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        // The exception's text goes into the log message; the caller skips this recording.
        return Unexpected{std::string("The metadata could not be encoded: ") + e.what()};
    }
    // A '/' can only occur inside strings in JSON text, so escaping every one is exact.
    std::string text;
    // One extra byte per '/' is reserved, so the copy needs a single allocation; e.g. "a/b"
    // becomes a\/b, four bytes.
    text.reserve(compact.size() +
                 static_cast<std::size_t>(std::count(compact.begin(), compact.end(), '/')));
    for (char c : compact) {
        if (c == '/') text.push_back('\\');
        text.push_back(c);
    }
    return text;
}

std::string ArchivePayload::hash(std::string_view bytes) {
    return Sha256::hex(bytes);
}

}  // namespace quorel
