#include "core/recording/manifest_codec.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/iso_date.h"

namespace quorel {
namespace {

using namespace std::chrono;

Timestamp at(const char* text) {
    return *IsoDate::parseSeconds(text);
}

RecordingManifest freshManifest() {
    Track mic(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 44100,
              DeviceRef{"Built-in Microphone", "alsa_input.pci-0000"});
    Track sys(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000), 48000,
              std::nullopt);
    return RecordingManifest("01a262a7-1a3b-7abc-8def-0123456789ab", "Weekly sync",
                             at("2026-12-13T01:10:48Z"),
                             MonotonicStart(123456789, false, std::nullopt), {mic, sys});
}

RecordingManifest finishedManifest() {
    RecordingManifest m = freshManifest();
    m.projectId = "p-1";
    m.projectName = "Ąžuolas \"quoted\"";
    m.endedAt = at("2026-12-13T02:00:00Z");
    m.durationMs = 2'951'000;
    m.captureStatus = CaptureStatus::completed;
    m.monotonicStart = MonotonicStart(18'446'744'073'709'551'000ULL, true, 37);
    m.tracks[0].frames = 1'440'000;
    m.tracks[0].segments.push_back(
        {0, "microphone/000000.m4a", 0, 1'440'000, 0, 30'000, 245'123, std::string(64, 'a')});
    m.tracks[0].segments.push_back(
        {1, "microphone/000001.m4a", 1'440'000, 480, 30'000, 10, 1'000, std::string(64, 'b')});
    m.events.push_back(
        {0,
         RecordingEvent::Kind::started,
         {{"device_sample_rate", "44100"}, {"meetingApp", "zoom"}, {"meeting_app", "Zoom"}}});
    m.events.push_back({2'951'000, RecordingEvent::Kind::stopped, {{"reason", "user"}}});
    return m;
}

TEST(ManifestCodec, NewManifestLeavesOptionalsOut) {
    const std::string text = ManifestCodec::encode(freshManifest());
    const auto json = nlohmann::json::parse(text);
    for (const char* key : {"project_id", "project_name", "ended_at", "duration_ms"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    EXPECT_FALSE(json["monotonic_start"].contains("start_latency_ms"));
    EXPECT_FALSE(json["tracks"][1].contains("source_device"));
    EXPECT_FALSE(json["tracks"][0].contains("frames"));
    EXPECT_EQ(json["capture_status"], "recording");
    EXPECT_EQ(json["schema_version"], 2);
    EXPECT_EQ(json["started_at"], "2026-12-13T01:10:48Z");
    EXPECT_EQ(json["monotonic_start"]["clock"], "clock_monotonic");
    EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(ManifestCodec, TextIsPrettySortedSnakeCaseWithEscapedSlashes) {
    const std::string text = ManifestCodec::encode(finishedManifest());
    EXPECT_NE(text.find("\"microphone\\/000000.m4a\""), std::string::npos);
    EXPECT_EQ(text.find("microphone/000000"), std::string::npos);
    // One member per line, sorted: "byte_size" precedes "duration_ms" precedes "sha256".
    EXPECT_NE(text.find("\n"), std::string::npos);
    const auto byteSize = text.find("\"byte_size\"");
    const auto duration = text.find("\"duration_ms\"", byteSize);
    const auto sha = text.find("\"sha256\"", byteSize);
    ASSERT_NE(byteSize, std::string::npos);
    EXPECT_LT(byteSize, duration);
    EXPECT_LT(duration, sha);
    // Top level: capture_status < duration_ms < ended_at < events < id < monotonic_start ...
    const std::vector<std::string> order = {
        "\"capture_status\"", "\"duration_ms\"",  "\"ended_at\"",
        "\"events\"",         "\"id\"",           "\"monotonic_start\"",
        "\"project_id\"",     "\"project_name\"", "\"schema_version\"",
        "\"started_at\"",     "\"title\"",        "\"tracks\""};
    std::size_t last = 0;
    for (const auto& key : order) {
        const auto pos = text.find("\n  " + key);
        ASSERT_NE(pos, std::string::npos) << key;
        EXPECT_GT(pos, last) << key;
        last = pos;
    }
}

TEST(ManifestCodec, RoundTripKeepsEveryFieldAndDetailKeysVerbatim) {
    const RecordingManifest original = finishedManifest();
    const auto decoded = ManifestCodec::decode(ManifestCodec::encode(original));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, original);
    EXPECT_EQ(decoded->events[0].details.at("meetingApp"), "zoom");
    EXPECT_EQ(decoded->events[0].details.at("device_sample_rate"), "44100");
}

TEST(ManifestCodec, DatesAreWrittenInWholeSeconds) {
    RecordingManifest m = freshManifest();
    m.startedAt = at("2026-12-13T01:10:48Z") + milliseconds{999};
    const auto json = nlohmann::json::parse(ManifestCodec::encode(m));
    EXPECT_EQ(json["started_at"], "2026-12-13T01:10:48Z");
}

TEST(ManifestCodec, DatesAcrossTheFourDigitYearsRoundTrip) {
    for (const char* date : {"0000-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "2262-04-12T00:00:00Z",
                             "4654-07-01T12:00:00Z", "9999-12-31T23:59:59Z"}) {
        RecordingManifest m = freshManifest();
        m.startedAt = at(date);
        const auto json = nlohmann::json::parse(ManifestCodec::encode(m));
        EXPECT_EQ(json["started_at"], date);
        const auto decoded = ManifestCodec::decode(json.dump());
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded->startedAt, m.startedAt) << date;
    }
}

TEST(ManifestCodec, ReadsPlainSlashesAndMissingSegments) {
    auto json = nlohmann::json::parse(ManifestCodec::encode(finishedManifest()));
    json["tracks"][1].erase("segments");
    const auto decoded = ManifestCodec::decode(json.dump());  // dump writes "/" unescaped
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(decoded->tracks[1].segments.empty());
    EXPECT_EQ(decoded->tracks[0].segments[0].file, "microphone/000000.m4a");
}

TEST(ManifestCodec, BrokenManifestsFailToDecode) {
    const auto valid = nlohmann::json::parse(ManifestCodec::encode(finishedManifest()));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> mutate;
    };
    const std::vector<Case> cases = {
        {"missing id", [](auto& j) { j.erase("id"); }},
        {"missing events", [](auto& j) { j.erase("events"); }},
        {"missing clock", [](auto& j) { j["monotonic_start"].erase("clock"); }},
        {"missing segment sha", [](auto& j) { j["tracks"][0]["segments"][0].erase("sha256"); }},
        {"missing uid", [](auto& j) { j["tracks"][0]["source_device"].erase("uid"); }},
        {"title is a number", [](auto& j) { j["title"] = 5; }},
        {"schema version is text", [](auto& j) { j["schema_version"] = "2"; }},
        {"frames is fractional", [](auto& j) { j["tracks"][0]["segments"][0]["frames"] = 1.5; }},
        {"host time negative", [](auto& j) { j["monotonic_start"]["host_time_nanos"] = -1; }},
        {"duration above int64", [](auto& j) { j["duration_ms"] = 18'446'744'073'709'551'615ULL; }},
        {"sequence above int",
         [](auto& j) { j["tracks"][0]["segments"][0]["sequence"] = 1LL << 40; }},
        {"detail value not text", [](auto& j) { j["events"][0]["details"]["x"] = 1; }},
        {"details is a list", [](auto& j) { j["events"][0]["details"] = nlohmann::json::array(); }},
        {"tracks is an object", [](auto& j) { j["tracks"] = nlohmann::json::object(); }},
        {"confirmed is 1", [](auto& j) { j["monotonic_start"]["first_frame_confirmed"] = 1; }},
        {"unknown status", [](auto& j) { j["capture_status"] = "aborted"; }},
        {"unknown track kind", [](auto& j) { j["tracks"][1]["kind"] = "speaker"; }},
        {"unknown event type", [](auto& j) { j["events"][0]["type"] = "Started"; }},
        {"date with fraction", [](auto& j) { j["started_at"] = "2026-12-13T01:10:48.5Z"; }},
        {"date with offset", [](auto& j) { j["ended_at"] = "2026-12-13T01:10:48+00:00"; }},
        {"impossible date", [](auto& j) { j["started_at"] = "2026-02-30T01:10:48Z"; }},
        {"date is a number", [](auto& j) { j["started_at"] = 1'796'951'448; }},
        {"required key null", [](auto& j) { j["title"] = nullptr; }},
        {"top level is a list", [](auto& j) { j = nlohmann::json::array({j}); }},
    };
    for (const auto& c : cases) {
        auto broken = valid;
        c.mutate(broken);
        const auto decoded = ManifestCodec::decode(broken.dump());
        EXPECT_FALSE(decoded.ok()) << c.name;
    }
    for (const char* text : {"", "{", "not json", "{\"id\": \"x\"", "[]", "null"}) {
        EXPECT_FALSE(ManifestCodec::decode(text).ok()) << text;
    }
    const std::string whole = ManifestCodec::encode(finishedManifest());
    for (std::size_t cut : {std::size_t{1}, whole.size() / 2, whole.size() - 2}) {
        EXPECT_FALSE(ManifestCodec::decode(whole.substr(0, cut)).ok()) << "truncated at " << cut;
    }
}

TEST(ManifestCodec, UnknownKeysAreIgnoredAndNullOptionalsAreAbsent) {
    auto json = nlohmann::json::parse(ManifestCodec::encode(finishedManifest()));
    json["written_by_newer_version"] = {{"x", 1}};
    json["tracks"][0]["extra"] = true;
    json["project_id"] = nullptr;
    const auto decoded = ManifestCodec::decode(json.dump());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_FALSE(decoded->projectId.has_value());
}

}  // namespace
}  // namespace quorel
