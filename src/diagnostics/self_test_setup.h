#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "capture/input_device.h"
#include "core/util/expected.h"
#include "diagnostics/diagnostic_devices.h"

namespace quorel {

// The self test's decisions before it records: which microphone, and what it says.
struct SelfTestSetup {
    // With a UID: exactly that input, else "selftest: no input device with UID <uid> (see quorel
    // --list-mics)". Without: "selftest: no input device" when there is none, else the default
    // input, else the first.
    static Expected<InputDevice, std::string> chooseMic(const std::optional<std::string>& micUid,
                                                        const DiagnosticDevices& devices);

    // "recording 8.0s with <mic> → <folder>".
    static std::string recordingLine(double seconds, const std::string& micName,
                                     const std::filesystem::path& folder);
};

}  // namespace quorel
