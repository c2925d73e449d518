#pragma once

#include <string>
#include <string_view>

#include "core/recording/recording_manifest.h"
#include "core/util/expected.h"

namespace quorel {

// The manifest.json form: snake-case keys, every object's keys sorted, pretty-printed, dates
// as whole-second UTC ISO 8601 with "Z", absent optionals left out, "/" written as "\/".
// Decoding is strict: a missing required key, a value of the wrong JSON type, an unknown
// enumeration text or a malformed date fails the whole manifest.
class ManifestCodec {
  public:
    static std::string encode(const RecordingManifest& manifest);
    // The error text says what was wrong and where.
    static Expected<RecordingManifest, std::string> decode(std::string_view text);
};

}  // namespace quorel
