/*
 * Picks the self test's microphone: an explicit UID must match an input, otherwise the default
 * input or the first input is used, and every failure is returned as message text.
 */
#include "diagnostics/self_test_setup.h"

#include "media/decimal_text.h"

namespace quorel {

Expected<InputDevice, std::string> SelfTestSetup::chooseMic(
    const std::optional<std::string>& micUid, const DiagnosticDevices& devices) {
    if (micUid) {
        // An unknown explicit UID fails and never falls back to the default.
        if (const InputDevice* device = devices.inputWithUid(*micUid)) return *device;
        return "selftest: no input device with UID " + *micUid + " (see quorel --list-mics)";
    }
    if (devices.inputs.empty()) return std::string("selftest: no input device");
    // A default UID that matches no input falls through to the first input.
    if (devices.defaultInputUid) {
        if (const InputDevice* device = devices.inputWithUid(*devices.defaultInputUid))
            return *device;
    }
    return devices.inputs.front();
}

std::string SelfTestSetup::recordingLine(double seconds, const std::string& micName,
                                         const std::filesystem::path& folder) {
    return "recording " + decimalText(seconds) + "s with " + micName + " \u2192 " + folder.string();
}

}  // namespace quorel
