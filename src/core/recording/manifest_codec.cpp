/*
 * Converts a RecordingManifest to and from its JSON text. Encoding builds one object each for
 * format, segment, track and event, and writes optional fields only when they are set. It then
 * pretty-prints the object and escapes every "/". Decoding parses without exceptions, then walks
 * the fields with the json_fields helpers, each given a path such as
 * "tracks[0].segments[2].sha256". decode() returns the message of any DecodeFailure raised on the
 * way.
 */
#include "core/recording/manifest_codec.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/util/iso_date.h"
#include "core/util/json_fields.h"

namespace quorel {
namespace {

using namespace json_fields;

// --- encoding ---

Json encodeFormat(const AudioFormat& format) {
    Json j = {{"container", format.container},
              {"codec", format.codec},
              {"sample_rate", format.sampleRate},
              {"channels", format.channels}};
    // The key is written only when the bitrate is set, and decodeFormat() reads it back as
    // optional, so an absent bitrate survives a round trip.
    if (format.bitrate) j["bitrate"] = *format.bitrate;
    return j;
}

Json encodeSegment(const Segment& s) {
    // These key names must match those decodeSegment() requires, or a saved manifest will not
    // load.
    return {{"sequence", s.sequence},  {"file", s.file},        {"start_frame", s.startFrame},
            {"frames", s.frames},      {"start_ms", s.startMs}, {"duration_ms", s.durationMs},
            {"byte_size", s.byteSize}, {"sha256", s.sha256}};
}

Json encodeTrack(const Track& track) {
    Json segments = Json::array();
    for (const auto& s : track.segments) segments.push_back(encodeSegment(s));
    // The kind is written with Track::toString and read back through Track::kindFromString.
    Json j = {{"kind", Track::toString(track.kind)},
              {"file", track.file},
              {"format", encodeFormat(track.format)},
              {"source_sample_rate", track.sourceSampleRate},
              {"segments", std::move(segments)}};
    if (track.sourceDevice) {
        j["source_device"] = {{"name", track.sourceDevice->name}, {"uid", track.sourceDevice->uid}};
    }
    if (track.frames) j["frames"] = *track.frames;
    return j;
}

Json encodeEvent(const RecordingEvent& event) {
    Json details = Json::object();
    // Each detail is written under its own key, and decodeEvent() reads every value back as a
    // string.
    for (const auto& [key, value] : event.details) details[key] = value;
    return {{"offset_ms", event.offsetMs},
            {"type", RecordingEvent::toString(event.type)},
            {"details", std::move(details)}};
}

// --- decoding ---

AudioFormat decodeFormat(const Json& j, const std::string& where) {
    // The object check comes first, so the field lookups below only run on an object.
    requireObject(j, where);
    AudioFormat f;
    // The path grows with each level, for example "tracks[0].format.container", so a failure names
    // the exact field.
    f.container = asString(required(j, "container", where), where + ".container");
    f.codec = asString(required(j, "codec", where), where + ".codec");
    f.sampleRate = asDouble(required(j, "sample_rate", where), where + ".sample_rate");
    f.channels = asInt(required(j, "channels", where), where + ".channels");
    if (auto v = optional(j, "bitrate")) f.bitrate = asInt(*v, where + ".bitrate");
    return f;
}

Segment decodeSegment(const Json& j, const std::string& where) {
    requireObject(j, where);
    Segment s;
    s.sequence = asInt(required(j, "sequence", where), where + ".sequence");
    s.file = asString(required(j, "file", where), where + ".file");
    s.startFrame = asInt64(required(j, "start_frame", where), where + ".start_frame");
    s.frames = asInt64(required(j, "frames", where), where + ".frames");
    s.startMs = asInt64(required(j, "start_ms", where), where + ".start_ms");
    s.durationMs = asInt64(required(j, "duration_ms", where), where + ".duration_ms");
    s.byteSize = asInt64(required(j, "byte_size", where), where + ".byte_size");
    s.sha256 = asString(required(j, "sha256", where), where + ".sha256");
    return s;
}

Track decodeTrack(const Json& j, const std::string& where) {
    requireObject(j, where);
    Track t;
    t.kind =
        asEnum<Track::Kind>(required(j, "kind", where), where + ".kind", Track::kindFromString);
    t.file = asString(required(j, "file", where), where + ".file");
    t.format = decodeFormat(required(j, "format", where), where + ".format");
    t.sourceSampleRate =
        asDouble(required(j, "source_sample_rate", where), where + ".source_sample_rate");
    // When the source device is present, it must be an object with both a name and a uid.
    if (auto v = optional(j, "source_device")) {
        const std::string at = where + ".source_device";
        requireObject(*v, at);
        t.sourceDevice = DeviceRef{asString(required(*v, "name", at), at + ".name"),
                                   asString(required(*v, "uid", at), at + ".uid")};
    }
    if (auto v = optional(j, "frames")) t.frames = asInt64(*v, where + ".frames");
    // Segments are optional when reading, although encoding always writes the list; when they are
    // absent, the track has no segments.
    if (auto v = optional(j, "segments")) {
        if (!v->is_array()) fail(where + ".segments", "expected a list");
        for (std::size_t i = 0; i < v->size(); ++i) {
            t.segments.push_back(
                decodeSegment((*v)[i], where + ".segments[" + std::to_string(i) + "]"));
        }
    }
    return t;
}

RecordingEvent decodeEvent(const Json& j, const std::string& where) {
    requireObject(j, where);
    RecordingEvent e;
    e.offsetMs = asInt64(required(j, "offset_ms", where), where + ".offset_ms");
    e.type = asEnum<RecordingEvent::Kind>(required(j, "type", where), where + ".type",
                                          RecordingEvent::kindFromString);
    // Details are required, even though they may be an empty object; encoding always writes an
    // object.
    const Json& details = required(j, "details", where);
    requireObject(details, where + ".details");
    for (const auto& [key, value] : details.items()) {
        e.details[key] = asString(value, where + ".details." + key);
    }
    return e;
}

RecordingManifest decodeManifest(const Json& j) {
    // "manifest" names the object in messages about missing keys; top-level fields use their bare
    // key, such as "id".
    const std::string where = "manifest";
    requireObject(j, where);
    RecordingManifest m;
    // The schema version is read as given; no value is compared here.
    m.schemaVersion = asInt(required(j, "schema_version", where), "schema_version");
    m.id = asString(required(j, "id", where), "id");
    m.title = asString(required(j, "title", where), "title");
    if (auto v = optional(j, "project_id")) m.projectId = asString(*v, "project_id");
    if (auto v = optional(j, "project_name")) m.projectName = asString(*v, "project_name");
    // Dates are read with asDate; encode() writes them with IsoDate::formatSeconds.
    m.startedAt = asDate(required(j, "started_at", where), "started_at");
    if (auto v = optional(j, "ended_at")) m.endedAt = asDate(*v, "ended_at");
    if (auto v = optional(j, "duration_ms")) m.durationMs = asInt64(*v, "duration_ms");
    m.captureStatus = asEnum<CaptureStatus>(required(j, "capture_status", where), "capture_status",
                                            captureStatusFromString);
    const Json& start = required(j, "monotonic_start", where);
    requireObject(start, "monotonic_start");
    m.monotonicStart.hostTimeNanos = asUInt64(required(start, "host_time_nanos", "monotonic_start"),
                                              "monotonic_start.host_time_nanos");
    m.monotonicStart.firstFrameConfirmed =
        asBool(required(start, "first_frame_confirmed", "monotonic_start"),
               "monotonic_start.first_frame_confirmed");
    if (auto v = optional(start, "start_latency_ms")) {
        m.monotonicStart.startLatencyMs = asInt64(*v, "monotonic_start.start_latency_ms");
    }
    m.monotonicStart.clock =
        asString(required(start, "clock", "monotonic_start"), "monotonic_start.clock");
    const Json& tracks = required(j, "tracks", where);
    // Unlike a track's segments, tracks and events must both be present and be lists.
    if (!tracks.is_array()) fail("tracks", "expected a list");
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        m.tracks.push_back(decodeTrack(tracks[i], "tracks[" + std::to_string(i) + "]"));
    }
    const Json& events = required(j, "events", where);
    if (!events.is_array()) fail("events", "expected a list");
    for (std::size_t i = 0; i < events.size(); ++i) {
        m.events.push_back(decodeEvent(events[i], "events[" + std::to_string(i) + "]"));
    }
    return m;
}

}  // namespace

std::string ManifestCodec::encode(const RecordingManifest& m) {
    // The start latency is optional, and its key is added below only when it is set.
    Json start = {{"host_time_nanos", m.monotonicStart.hostTimeNanos},
                  {"first_frame_confirmed", m.monotonicStart.firstFrameConfirmed},
                  {"clock", m.monotonicStart.clock}};
    if (m.monotonicStart.startLatencyMs)
        start["start_latency_ms"] = *m.monotonicStart.startLatencyMs;

    Json tracks = Json::array();
    for (const auto& t : m.tracks) tracks.push_back(encodeTrack(t));
    Json events = Json::array();
    for (const auto& e : m.events) events.push_back(encodeEvent(e));

    Json j = {{"schema_version", m.schemaVersion},
              {"id", m.id},
              {"title", m.title},
              {"started_at", IsoDate::formatSeconds(m.startedAt)},
              {"capture_status", toString(m.captureStatus)},
              {"monotonic_start", std::move(start)},
              {"tracks", std::move(tracks)},
              {"events", std::move(events)}};
    if (m.projectId) j["project_id"] = *m.projectId;
    if (m.projectName) j["project_name"] = *m.projectName;
    if (m.endedAt) j["ended_at"] = IsoDate::formatSeconds(*m.endedAt);
    if (m.durationMs) j["duration_ms"] = *m.durationMs;

    // Invalid UTF-8 in a title or detail is replaced rather than failing the save.
    const std::string compact = j.dump(2, ' ', false, Json::error_handler_t::replace);
    // A '/' can only occur inside strings in JSON text, so escaping every one is exact.
    std::string text;
    // Sixteen spare bytes is only a guess; the string grows past it when there are more slashes.
    text.reserve(compact.size() + 16);
    for (char c : compact) {
        // "\/" is a valid JSON escape for "/", so "a/b" is written as "a\/b" and any JSON reader
        // gives back "a/b".
        if (c == '/') text.push_back('\\');
        text.push_back(c);
    }
    return text;
}

Expected<RecordingManifest, std::string> ManifestCodec::decode(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value instead of throwing.
    Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::string("not valid JSON");
    try {
        // The field checks run inside the try, so a bad field becomes an error value rather than
        // an exception.
        return decodeManifest(j);
    } catch (const DecodeFailure& failure) {
        return failure.message;
    }
}

}  // namespace quorel
