// The microphone kept in step with the devices: the user's choice, the one resolved when the
// devices change, and the device source's change reports.

#include <algorithm>
#include <utility>

#include "capture/mic_selection.h"
#include "controller/recording_control.h"

namespace quorel {
namespace {

// How long after a device change report the list is read again.
constexpr std::chrono::milliseconds kDeviceRefreshDelay{500};

}  // namespace

// A repeat of the current choice returns before anything is persisted or announced. A user choice
// sets both the selection and the stored preference, while refreshDevices changes only the
// selection.
void RecordingControl::setSelectedMic(const std::optional<std::string>& uid) {
    if (uid == selectedMicUID_) return;
    selectedMicUID_ = uid;
    preferredMicUID_ = uid;
    host_.persist([&](AppSettings& s) { s.selectedMicUID = uid; });
    host_.changed(StateProperty::selectedMicUID);
    host_.microphoneChosen();
}

// The host hears of the devices even when the read fails, because the previous list is kept.
// Re-resolution happens only when idle, so a running start or recording keeps its microphone.
void RecordingControl::refreshDevices(bool restartListener) {
    if (services_.devices) {
        auto list = services_.devices->inputDevices();
        if (list) {
            devices_ = std::move(list.value());
        } else {
            // On failure devices_ keeps its last list.
            log().warn("app", "Could not read the microphones: " + list.error());
        }
    }
    host_.changed(StateProperty::devices);
    host_.devicesRead();
    if (phase_ != Phase::idle) return;
    std::optional<std::string> defaultUid;
    if (services_.devices) {
        auto read = services_.devices->defaultInputUid();
        // Both the read and the optional inside it must hold. A default that is not in the current
        // list is dropped, so resolve receives no default.
        if (read && read.value()) {
            const auto& uid = *read.value();
            if (std::any_of(devices_.begin(), devices_.end(),
                            [&](const InputDevice& d) { return d.uid == uid; })) {
                defaultUid = uid;
            }
        }
    }
    std::vector<std::string> uids;
    for (const auto& device : devices_) uids.push_back(device.uid);
    const auto resolved =
        MicSelection::resolve(preferredMicUID_, selectedMicUID_, defaultUid, uids);
    // nullopt compared with a value counts as a change.
    const bool selectionChanged = resolved != selectedMicUID_;
    if (selectionChanged) {
        // An automatic change: the stored preference stays.
        selectedMicUID_ = resolved;
        host_.changed(StateProperty::selectedMicUID);
    }
    // The host learns whether the resolved microphone differs, which only matters when the
    // listener is restarted.
    if (restartListener) host_.microphoneSettled(selectionChanged);
}

// Any earlier handler is removed first, so one stays installed. Each report is posted onto the
// loop, and the weak pointer makes a report after self_ is released do nothing.
void RecordingControl::watchDevices() {
    removeDeviceWatch();
    if (!services_.devices) return;
    std::weak_ptr<RecordingControl*> weak = self_;
    MainLoop& loop = loop_;
    services_.devices->setChangeHandler([weak, &loop] {
        loop.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            (*self)->deviceChangeWork_ =
                (*self)->after(kDeviceRefreshDelay,
                               [](RecordingControl& control) { control.refreshDevices(true); });
        });
    });
    watchingDevices_ = true;
}

// Does nothing unless a watch is active; an empty function clears the handler.
void RecordingControl::removeDeviceWatch() {
    if (!watchingDevices_ || !services_.devices) return;
    services_.devices->setChangeHandler({});
    watchingDevices_ = false;
}

}  // namespace quorel
