#pragma once

#include <optional>
#include <string_view>

namespace quorel {

// Why a voice command was not carried out. Stored in the voice event log and written in the
// application log by its raw text.
enum class IgnoreReason {
    alreadyRecording,  // a start command while a recording is starting or running
    notRecording,      // a project or stop command with no recording
    busy,              // the recorder is starting or stopping and cannot take the command now
    notSure,           // the recogniser heard a command but could not tell which
};

// "already_recording", "not_recording", "busy", "not_sure".
std::string_view toString(IgnoreReason reason);
// The reason with this raw text; absent for any other text.
std::optional<IgnoreReason> ignoreReasonFromString(std::string_view text);

}  // namespace quorel
