/*
 * Builds the archive's HTML pages as strings: each one is pageStart, a body, then pageEnd, with
 * the style sheet and the player script embedded and tagged with the caller's nonce. For the
 * player, the recording's metadata JSON is read leniently, trackViews merges the metadata's track
 * list with the stored segments, and each segment's frame counts become seconds on one shared
 * timeline. That timeline goes into the page as a JSON data block that the script parses on load.
 * The element ids and per-track sections written here must therefore match the ones the script
 * looks up.
 */
#include "archive_server/recording_page.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive_server/html_text.h"

namespace quorel::archive_server {
namespace {

using nlohmann::json;

// Used for a track whose metadata gives no positive integer sample rate, and for tracks that have
// segments but no metadata entry. Because of it every TrackView rate is above zero, so the
// frame-to-second divisions in player never divide by zero.
constexpr std::uint64_t defaultSampleRate = 48000;

// Inlined into every page's one style element by pageStart; the ids and classes it styles
// (#player, #seek, .track, .status, .notice) are the ones player, keyForm and message write.
const char* style = R"CSS(
body { font: 16px/1.4 system-ui, sans-serif; margin: 2rem auto; max-width: 60rem; padding: 0 1rem; color: #222; }
h1 { font-size: 1.6rem; margin-bottom: 0.5rem; overflow-wrap: anywhere; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.25rem 1rem; }
dt { color: #666; }
dd { margin: 0; overflow-wrap: anywhere; }
#player { display: flex; align-items: center; gap: 1rem; margin: 1.5rem 0; }
#seek { flex: 1; }
#clock { font-variant-numeric: tabular-nums; }
.tracks { display: grid; grid-template-columns: repeat(auto-fit, minmax(16rem, 1fr)); gap: 1rem; }
.track { border: 1px solid #ccc; border-radius: 0.5rem; padding: 0.5rem 1rem; }
.track h2 { font-size: 1.1rem; }
.device, .status { color: #555; font-size: 0.9rem; }
.notice { color: #a00; }
)CSS";

// Plays the tracks on one timeline. The timeline position comes from a track that is playing
// (its segment's start plus the audio's own time); the other tracks follow it and are moved when
// they drift by more than a moment. A track whose segment ends goes straight on with the next one;
// where no track has audio (segments not uploaded yet) the position runs on the wall clock.
const char* script = R"JS(
(() => {
  'use strict';
  const timeline = JSON.parse(document.getElementById('timeline').textContent);
  const player = document.getElementById('player');
  const playButton = document.getElementById('play');
  const seek = document.getElementById('seek');
  const clock = document.getElementById('clock');
  const date = document.querySelector('time');
  if (date && !isNaN(Date.parse(date.dateTime))) date.textContent = new Date(date.dateTime).toLocaleString();

  let playing = false;
  let position = 0;
  let lastTick = performance.now();

  const tracks = timeline.tracks.map((description) => {
    const section = document.getElementById('track-' + description.kind);
    const track = {
      segments: description.segments, section, audio: section.querySelector('audio'),
      status: section.querySelector('.status'), index: -1, offset: null, failed: false,
    };
    track.audio.addEventListener('loadedmetadata', () => {
      if (track.offset !== null) track.audio.currentTime = track.offset;
      track.offset = null;
      if (playing) start(track);
      report();
    });
    track.audio.addEventListener('ended', () => advance(track));
    track.audio.addEventListener('error', () => { track.failed = true; report(); });
    track.audio.addEventListener('timeupdate', report);
    section.querySelector('input').addEventListener('change', (event) => {
      track.audio.muted = !event.target.checked;
    });
    return track;
  });

  const segmentAt = (track, t) => track.segments.findIndex((s) => t >= s.start && t < s.start + s.length);
  const timeOf = (track) => track.segments[track.index].start + track.audio.currentTime;
  const audible = (track) => track.index >= 0 && track.offset === null && !track.audio.paused && track.audio.readyState >= 2;

  function load(track, index, offset) {
    track.index = index;
    track.failed = false;
    track.audio.pause();
    if (index < 0) {
      track.offset = null;
      track.audio.removeAttribute('src');
      track.audio.load();
      return;
    }
    track.offset = offset;
    track.audio.src = track.segments[index].url;
  }

  function start(track) {
    if (track.index < 0 || track.offset !== null || !track.audio.paused) return;
    track.audio.play().catch((error) => {
      if (error.name === 'NotAllowedError') pause();
    });
  }

  // Puts a track at timeline position t: loads the segment that holds t, or moves within it when
  // it is off by more than `tolerance` seconds.
  function place(track, t, tolerance) {
    const index = segmentAt(track, t);
    if (index !== track.index) {
      load(track, index, index >= 0 ? t - track.segments[index].start : null);
      return;
    }
    if (index < 0) return;
    if (track.offset !== null) {
      track.offset = t - track.segments[index].start;
      return;
    }
    if (Math.abs(timeOf(track) - t) > tolerance) track.audio.currentTime = t - track.segments[index].start;
    if (playing) start(track);
  }

  function advance(track) {
    if (!playing || track.index < 0) return;
    const segment = track.segments[track.index];
    const end = segment.start + segment.length;
    position = Math.max(position, end);
    place(track, end, 0);
    report();
  }

  function play() {
    if (position >= timeline.duration) position = 0;
    playing = true;
    lastTick = performance.now();
    tracks.forEach((track) => place(track, position, 0.05));
    report();
  }

  function pause() {
    playing = false;
    tracks.forEach((track) => track.audio.pause());
    report();
  }

  function tick() {
    const now = performance.now();
    if (playing) {
      const leader = tracks.find(audible);
      if (leader) {
        position = timeOf(leader);
      } else if (tracks.every((track) => track.index < 0)) {
        position += (now - lastTick) / 1000;
      }
      if (position >= timeline.duration) {
        position = timeline.duration;
        pause();
      } else {
        tracks.forEach((track) => place(track, position, 0.5));
      }
    }
    lastTick = now;
    report();
  }

  function format(seconds) {
    const whole = Math.floor(seconds);
    const h = Math.floor(whole / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = String(whole % 60).padStart(2, '0');
    return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + s : m + ':' + s;
  }

  function report() {
    if (document.activeElement !== seek) seek.value = position;
    clock.textContent = format(position) + ' / ' + format(timeline.duration);
    const ended = timeline.duration > 0 && position >= timeline.duration;
    player.dataset.state = playing ? 'playing' : ended ? 'ended' : 'paused';
    player.dataset.position = position.toFixed(3);
    playButton.textContent = playing ? 'Pause' : 'Play';
    for (const track of tracks) {
      const segment = track.index >= 0 ? track.segments[track.index] : null;
      let state;
      let text;
      if (track.segments.length === 0) {
        state = 'empty';
        text = 'No audio uploaded yet';
      } else if (!segment) {
        state = 'silent';
        text = 'No audio here';
      } else if (track.failed) {
        state = 'error';
        text = 'Segment ' + (segment.sequence + 1) + ' could not be played';
      } else {
        state = track.offset !== null || track.audio.readyState < 2 ? 'loading' : track.audio.paused ? 'paused' : 'playing';
        text = 'Segment ' + (segment.sequence + 1) + ' of ' + track.segments.length;
      }
      track.section.dataset.state = state;
      track.section.dataset.segment = segment ? segment.sequence : '';
      track.section.dataset.currentTime = track.audio.currentTime.toFixed(3);
      track.status.textContent = text;
    }
  }

  playButton.addEventListener('click', () => (playing ? pause() : play()));
  seek.addEventListener('input', () => {
    position = Math.min(Number(seek.value), timeline.duration);
    tracks.forEach((track) => place(track, position, 0.05));
    report();
  });
  tracks.forEach((track) => place(track, 0, 0));
  report();
  setInterval(tick, 200);
})();
)JS";

// Opens every page up to the start of main. The title is escaped here, so callers pass raw text.
// The nonce goes on the style element so that the policy from contentSecurityPolicy with the same
// nonce lets it apply.
std::string pageStart(std::string_view title, std::string_view nonce) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
           HtmlText::escaped(title) + "</title>\n<style nonce=\"" + HtmlText::escaped(nonce) +
           "\">" + style + "</style>\n</head>\n<body>\n<main>\n";
}

// Closes the main, body and html elements that pageStart opens; every page ends with it.
const char* pageEnd = "</main>\n</body>\n</html>\n";

// Returns the member only when it is a JSON string; a missing key, a number, null or any other
// type gives an empty string, which callers treat as absent.
std::string stringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only an integer above zero counts: a missing key, a float such as 44100.0, a string, zero or a
// negative number all give nullopt, so the caller falls back to a default.
std::optional<std::uint64_t> positiveMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0)
        return std::nullopt;
    return it->get<std::uint64_t>();
}

// "2026-12-11 20:11:55 UTC" for the metadata's "2026-12-11T20:11:55Z"; anything else as it is.
std::string dateText(const std::string& startedAt) {
    // Each 'd' in the shape must be an ASCII digit and every other character must match exactly,
    // so a value with fractional seconds (wrong length) or a lowercase 't' is returned untouched.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (startedAt.size() != shape.size()) return startedAt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = startedAt[i] >= '0' && startedAt[i] <= '9';
        if (shape[i] == 'd' ? !digit : startedAt[i] != shape[i]) return startedAt;
    }
    // Keeps the first ten characters (the date) and the eight after the 'T' (the time), dropping
    // the 'T' and the 'Z'.
    return startedAt.substr(0, 10) + " " + startedAt.substr(11, 8) + " UTC";
}

// The fraction is truncated, not rounded, and hours appear only from one hour up: 125.9 seconds
// gives "2:05" and 3725 gives "1:02:05". This matches the script's format function, so the clock
// and the Duration row read alike.
std::string durationText(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds);
    char text[48];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60),
                      static_cast<unsigned long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    }
    return text;
}

// The final return is reached only for a value outside the three named kinds.
std::string_view trackLabel(TrackKind kind) {
    switch (kind) {
        case TrackKind::microphone:
            return "Microphone";
        case TrackKind::system:
            return "System audio";
        case TrackKind::mixed:
            return "Mixed";
    }
    return "Track";
}

// Any status other than the four known ones is shown as it stands; the caller escapes it, and an
// empty status gives an empty row.
std::string_view statusText(const std::string& captureStatus) {
    if (captureStatus == "recording") return "Still recording";
    if (captureStatus == "completed") return "Completed";
    if (captureStatus == "interrupted") return "Interrupted";
    if (captureStatus == "partial") return "Partial (repaired after a crash)";
    return captureStatus;
}

// One track as the page shows it: its kind, the recording device from the metadata (empty when not
// given), the rate that turns frames into seconds, and the stored segments copied from the
// recording.
struct TrackView {
    TrackKind kind;
    std::string device;
    std::uint64_t sampleRate = defaultSampleRate;
    std::vector<ArchiveStore::Segment> segments;
};

// The tracks to show: those the metadata lists, in its order, then any others that have segments.
std::vector<TrackView> trackViews(const json& metadata, const ArchiveStore::Recording& recording) {
    std::vector<TrackView> views;
    // Linear search by kind. It keeps each kind at most once in the result, which the page needs
    // because each track section's id is built from the kind.
    auto find = [&](TrackKind kind) {
        return std::find_if(views.begin(), views.end(),
                            [&](const TrackView& view) { return view.kind == kind; });
    };
    if (const auto tracks = metadata.find("tracks");
        tracks != metadata.end() && tracks->is_array()) {
        for (const json& entry : *tracks) {
            if (!entry.is_object()) continue;
            const auto kind = parseTrackKind(stringMember(entry, "kind"));
            // Entries that are not objects, whose kind does not parse, or whose kind already
            // appeared are skipped, so the first entry for a kind wins.
            if (!kind || find(*kind) != views.end()) continue;
            views.push_back({*kind,
                             stringMember(entry, "sourceDevice"),
                             positiveMember(entry, "sampleRate").value_or(defaultSampleRate),
                             {}});
        }
    }
    // Stored segments are attached to the matching view. A kind with segments but no metadata
    // entry is appended with no device and the default rate. A metadata track with no stored
    // segments keeps an empty list and shows "No audio uploaded yet".
    for (const auto& [kind, segments] : recording.segments) {
        auto view = find(kind);
        if (view == views.end()) {
            views.push_back({kind, {}, defaultSampleRate, {}});
            // push_back may reallocate, so the iterator is taken again from the new end instead of
            // reusing the one find returned.
            view = views.end() - 1;
        }
        view->segments = segments;
    }
    return views;
}

}  // namespace

// Builds "/archive/<id>/<kind name>/<sequence>.m4a", the shape RequestRoute::parse reads back as
// pageAudio; for sequence 3 the last component is "3.m4a".
std::string RecordingPage::audioPath(const std::string& id, TrackKind kind,
                                     std::uint64_t sequence) {
    return path(id) + "/" + std::string(trackKindName(kind)) + "/" + std::to_string(sequence) +
           ".m4a";
}

std::string RecordingPage::player(const ArchiveStore::Recording& recording,
                                  std::string_view nonce) {
    // With exceptions off, text that is not valid JSON yields a discarded value instead of
    // throwing. That, and any top level that is not an object, is replaced by an empty object, so
    // a page is still produced with every field blank.
    json metadata = json::parse(recording.metadata, nullptr, /*allow_exceptions=*/false);
    if (!metadata.is_object()) metadata = json::object();
    const std::string title = stringMember(metadata, "title");
    const std::string startedAt = stringMember(metadata, "startedAt");
    const std::string projectName = stringMember(metadata, "projectName");
    const std::string projectId = stringMember(metadata, "projectId");
    const std::vector<TrackView> views = trackViews(metadata, recording);

    // Starts from durationMs, with negative values clamped to zero, and is then raised to the end
    // of the latest segment on any track. At 48000 Hz a segment with startFrame 96000 and 48000
    // frames ends at 3.0 seconds, so duration is at least 3.0 even when durationMs says 2500.
    double duration = 0;
    if (const auto it = metadata.find("durationMs");
        it != metadata.end() && it->is_number_integer()) {
        duration = std::max<double>(0, static_cast<double>(it->get<std::int64_t>()) / 1000.0);
    }
    json tracks = json::array();
    for (const TrackView& view : views) {
        const auto rate = static_cast<double>(view.sampleRate);
        json segments = json::array();
        for (const auto& segment : view.segments) {
            // start and length are seconds on the shared timeline; the script's segmentAt picks
            // the segment where start <= t < start + length.
            const double start = static_cast<double>(segment.startFrame) / rate;
            const double length = static_cast<double>(segment.frames) / rate;
            duration = std::max(duration, start + length);
            segments.push_back({{"sequence", segment.sequence},
                                {"start", start},
                                {"length", length},
                                {"url", audioPath(recording.id, view.kind, segment.sequence)}});
        }
        // This kind name must equal the one in the section id "track-<kind>" below, because the
        // script finds each track's section with getElementById('track-' + kind).
        tracks.push_back({{"kind", trackKindName(view.kind)}, {"segments", std::move(segments)}});
    }

    // An untitled recording still gets "Recording" in the browser title, while the h1 below stays
    // empty.
    std::string html =
        pageStart((title.empty() ? "Recording" : title) + " – Quorel archive", nonce);
    html += "<h1 id=\"title\">" + HtmlText::escaped(title) + "</h1>\n<dl>\n";
    html += "<dt>Date</dt><dd id=\"date\"><time datetime=\"" + HtmlText::escaped(startedAt) +
            "\">" + HtmlText::escaped(dateText(startedAt)) + "</time></dd>\n";
    html += "<dt>Duration</dt><dd id=\"duration\">" + durationText(duration) + "</dd>\n";
    // Falls back to the project id when the name is empty, and to "None" when both are empty.
    std::string project = projectName.empty() ? projectId : projectName;
    html += "<dt>Project</dt><dd id=\"project\">" +
            (project.empty() ? std::string("None") : HtmlText::escaped(project)) + "</dd>\n";
    html += "<dt>Status</dt><dd id=\"status\">" +
            HtmlText::escaped(statusText(stringMember(metadata, "captureStatus"))) +
            "</dd>\n</dl>\n";

    // The slider's max is the same duration the script reads from the timeline; std::to_string
    // writes it with six decimals. The ids play, seek, clock and player are the ones the script
    // looks up.
    html +=
        "<section id=\"player\" data-state=\"paused\" data-position=\"0.000\">\n"
        "<button id=\"play\" type=\"button\">Play</button>\n"
        "<input id=\"seek\" type=\"range\" min=\"0\" max=\"" +
        std::to_string(duration) +
        "\" step=\"0.1\" value=\"0\" aria-label=\"Position\">\n"
        "<span id=\"clock\">0:00 / " +
        durationText(duration) + "</span>\n</section>\n";
    html += "<div class=\"tracks\">\n";
    // One section per view, each with exactly one audio element, one checkbox input and one
    // .status paragraph, which the script finds with querySelector. The initial data-state matches
    // what the script's report sets for an empty track.
    for (const TrackView& view : views) {
        const std::string kind(trackKindName(view.kind));
        html += "<section class=\"track\" id=\"track-" + kind + "\" data-kind=\"" + kind +
                "\" data-state=\"" + (view.segments.empty() ? "empty" : "paused") + "\">\n<h2>" +
                HtmlText::escaped(trackLabel(view.kind)) + "</h2>\n";
        if (!view.device.empty())
            html += "<p class=\"device\">" + HtmlText::escaped(view.device) + "</p>\n";
        html +=
            "<audio preload=\"metadata\"></audio>\n"
            "<label><input type=\"checkbox\" checked> Audible</label>\n"
            "<p class=\"status\">" +
            std::string(view.segments.empty() ? "No audio uploaded yet" : "") +
            "</p>\n</section>\n";
    }
    // Written inside the tracks div; the timeline then has an empty track list, and the script
    // only advances the clock on the wall clock.
    if (views.empty()) html += "<p class=\"notice\">This recording has no tracks.</p>\n";
    html += "</div>\n";

    // The application/json type keeps the browser from running this block. The script reads its
    // text and parses it, so the block must come before the script element.
    html += "<script type=\"application/json\" id=\"timeline\">" +
            HtmlText::scriptJson({{"duration", duration}, {"tracks", std::move(tracks)}}) +
            "</script>\n";
    // The only executable script. It carries the nonce so the policy lets it run, and it comes
    // after every element it looks up.
    html += "<script nonce=\"" + HtmlText::escaped(nonce) + "\">" + script + "</script>\n";
    return html + pageEnd;
}

// The form posts the key back to the recording's own page address, which RequestRoute answers with
// POST and which form-action 'self' in the policy permits; refused adds a notice above the form.
std::string RecordingPage::keyForm(const std::string& id, bool refused, std::string_view nonce) {
    std::string html = pageStart("Open recording – Quorel archive", nonce);
    html += "<h1>Open this recording</h1>\n";
    if (refused)
        html += "<p class=\"notice\" id=\"refused\">That key or link was not accepted.</p>\n";
    html +=
        "<p>Enter the archive's API key to open this recording in this browser.</p>\n"
        "<form method=\"post\" action=\"" +
        HtmlText::escaped(path(id)) +
        "\">\n<label>API key <input type=\"password\" name=\"key\" "
        "autocomplete=\"current-password\" "
        "required></label>\n<button type=\"submit\">Open</button>\n</form>\n";
    return html + pageEnd;
}

// Both heading and text are escaped; the heading also becomes the browser title.
std::string RecordingPage::message(std::string_view heading, std::string_view text,
                                   std::string_view nonce) {
    return pageStart(std::string(heading) + " – Quorel archive", nonce) + "<h1>" +
           HtmlText::escaped(heading) + "</h1>\n<p>" + HtmlText::escaped(text) + "</p>\n" + pageEnd;
}

// The nonce is inserted as given, so it must use only characters a CSP nonce allows. default-src
// 'none' blocks anything not named; media-src 'self' lets the audio elements load the audioPath
// addresses from this server.
std::string RecordingPage::contentSecurityPolicy(std::string_view nonce) {
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    return "default-src 'none'; script-src " + source + "; style-src " + source +
           "; media-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace quorel::archive_server
