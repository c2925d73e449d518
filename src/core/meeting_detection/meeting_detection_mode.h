#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorel {

// What a detected meeting does: start recording at once, ask first, or nothing.
// The raw text ("automatic", "prompt", "off") is the mode's id and its settings form.
enum class MeetingDetectionMode { automatic, prompt, off };

// Every mode, in the order the settings list them.
inline constexpr std::array<MeetingDetectionMode, 3> allMeetingDetectionModes{
    MeetingDetectionMode::automatic, MeetingDetectionMode::prompt, MeetingDetectionMode::off};

std::string_view toString(MeetingDetectionMode mode);
// Absent for an unknown text.
std::optional<MeetingDetectionMode> meetingDetectionModeFromString(std::string_view text);
// "Auto-record & stop", "Ask before recording", "Off".
std::string_view label(MeetingDetectionMode mode);
// "Auto", "Ask", "Off".
std::string_view shortLabel(MeetingDetectionMode mode);

}  // namespace quorel
