#pragma once

#include <string>
#include <string_view>

#include "core/upload/upload_state.h"
#include "core/util/expected.h"

namespace quorel {

// The uploads.json form. Written as version 2: {"servers": {address: state}, "version": 2},
// snake-case keys, every object's keys sorted, two-space indentation with a blank before each
// colon, whole-second UTC dates with "Z", absent optionals left out, "/" written as "\/".
// Read strictly: a missing required key, a wrong JSON type, an unknown status text or a malformed
// date fails the whole text. Files from before version 2 hold one state at the top level.
class UploadStateCodec {
  public:
    static constexpr int currentVersion = 2;

    // Why a map could not be written.
    struct EncodeError {
        std::string message;
    };

    // Fails only when a server address is not valid UTF-8 (it could not be written back exactly);
    // invalid UTF-8 in other texts is replaced.
    static Expected<std::string, EncodeError> encode(const UploadStatesByServer& states);
    // Tries the version 2 form, then the single-state form (as a one-entry map keyed by the
    // state's server). The error text says what was wrong with the version 2 reading.
    static Expected<UploadStatesByServer, std::string> decode(std::string_view text);

    // One state alone, as it appears inside "servers" (and as old files hold it).
    static std::string encodeState(const UploadState& state);
    static Expected<UploadState, std::string> decodeState(std::string_view text);
};

}  // namespace quorel
