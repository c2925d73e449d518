#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/recording/recording_manifest.h"
#include "core/util/expected.h"

namespace quorel {

// The metadata document the archive server keeps for a recording, and its hash.
//
// The document is compact JSON with sorted keys, times as whole-second UTC ("...T20:11:55Z") and
// every "/" written as "\/". The same manifest and folder always give the same bytes, so the hash
// tells whether the metadata changed since it was last sent. Lengths below count user-perceived
// characters (extended grapheme clusters); a cut never splits one.
class ArchivePayload {
  public:
    static constexpr std::size_t maxTitleLength = 200;
    static constexpr std::size_t maxProjectNameLength = 200;
    static constexpr std::size_t maxSourceDeviceLength = 200;
    static constexpr std::size_t maxLocalPathLength = 1024;
    static constexpr std::size_t maxEventTypeLength = 64;
    static constexpr std::size_t maxEvents = 10000;  // the first event and the last maxEvents - 1
    static constexpr std::size_t maxFinalSegments = 20000;  // per track

    // Schema 2 or later and no mixed track. Other recordings are never sent.
    static bool isArchivable(const RecordingManifest& manifest);

    // The document for a manifest whose recording lives in `folder`. Fails (with a message for the
    // log) when a track's sample rate is not finite or does not fit a 64-bit integer, or when the
    // text cannot be encoded; the caller skips that recording.
    static Expected<std::string, std::string> metadata(const RecordingManifest& manifest,
                                                       const std::filesystem::path& folder);

    // SHA-256 of the bytes as 64 lower-case hexadecimal digits.
    static std::string hash(std::string_view bytes);
};

}  // namespace quorel
