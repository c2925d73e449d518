/*
 * Keeps the list of input devices and the selected microphone's UID, and tells the host about each
 * change through its callbacks. refreshDevices reads the source, reports the new list, and then,
 * unless a recording runs, feeds the stored preference, the current selection, a default that is
 * actually listed and the listed UIDs to MicSelection::resolve. watchDevices hooks the source's
 * change reports to a delayed refresh on the loop. Posted and delayed work reaches this object
 * only through a weak handle to self_, which the destructor drops after shutdown.
 */
#include "controller/microphone_choice.h"

#include <algorithm>
#include <utility>

#include "capture/mic_selection.h"

namespace quorel {
namespace {

// A change report is followed by a refresh only after this pause.
constexpr std::chrono::milliseconds kDeviceRefreshDelay{500};

}  // namespace

MicrophoneChoice::MicrophoneChoice(MainLoop& loop, InputDeviceSource* devices, AppLogger* logger,
                                   Host host)
    : loop_(loop),
      source_(devices),
      logger_(logger),
      host_(std::move(host)),
      self_(std::make_shared<MicrophoneChoice*>(this)) {}

// The handler and any waiting refresh go first, then the handle, so later posted work finds
// nothing to lock.
MicrophoneChoice::~MicrophoneChoice() {
    shutdown();
    self_.reset();
}

// Sets both UIDs without persisting or telling the host, unlike setSelectedMic.
void MicrophoneChoice::setPreferred(const std::optional<std::string>& uid) {
    selectedMicUID_ = uid;
    preferredMicUID_ = uid;
}

std::optional<InputDevice> MicrophoneChoice::selected() const {
    const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const InputDevice& d) {
        // With no selection the predicate is false for every device, so the result is empty.
        return selectedMicUID_ && d.uid == *selectedMicUID_;
    });
    if (device == devices_.end()) return std::nullopt;
    return *device;
}

void MicrophoneChoice::setSelectedMic(const std::optional<std::string>& uid) {
    // Choosing the current microphone again neither persists nor notifies.
    if (uid == selectedMicUID_) return;
    selectedMicUID_ = uid;
    preferredMicUID_ = uid;
    host_.persist([&](AppSettings& s) { s.selectedMicUID = uid; });
    host_.changed(StateProperty::selectedMicUID);
    host_.chosen();
}

void MicrophoneChoice::refreshDevices(bool restartListener) {
    if (source_) {
        auto list = source_->inputDevices();
        if (list) {
            devices_ = std::move(list.value());
        } else {
            // The previous list is kept, yet the host is still told below.
            log().warn("app", "Could not read the microphones: " + list.error());
        }
    }
    host_.changed(StateProperty::devices);
    host_.devicesRead();
    // While recording, neither the selection nor settled is touched.
    if (host_.recording()) return;
    std::optional<std::string> defaultUid;
    if (source_) {
        auto read = source_->defaultInputUid();
        if (read && read.value()) {
            const auto& uid = *read.value();
            // A system default that is not in the list just read is ignored.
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
    const bool selectionChanged = resolved != selectedMicUID_;
    if (selectionChanged) {
        // An automatic change: the stored preference stays.
        selectedMicUID_ = resolved;
        host_.changed(StateProperty::selectedMicUID);
    }
    // Refreshes that pass false, such as one requested from outside a change report, never call
    // settled.
    if (restartListener) host_.settled(selectionChanged);
}

void MicrophoneChoice::watchDevices() {
    // Drops any earlier handler, so repeated calls do not stack.
    shutdown();
    if (!source_) return;
    std::weak_ptr<MicrophoneChoice*> weak = self_;
    MainLoop& loop = loop_;
    source_->setChangeHandler([weak, &loop] {
        loop.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            MicrophoneChoice& choice = **self;
            // Assigning a new handle replaces any refresh still waiting, so a burst of reports
            // ends in one refresh after the last.
            choice.refreshWork_ = choice.loop_.after(kDeviceRefreshDelay, [weak] {
                if (auto alive = weak.lock()) (*alive)->refreshDevices(true);
            });
        });
    });
    watching_ = true;
}

void MicrophoneChoice::cancelPendingWork() {
    refreshWork_.reset();
}

// Always drops a waiting refresh; clears the handler only while watching, so repeated calls are
// harmless.
void MicrophoneChoice::shutdown() {
    cancelPendingWork();
    if (!watching_ || !source_) return;
    source_->setChangeHandler({});
    watching_ = false;
}

AppLogger& MicrophoneChoice::log() const {
    // Without a logger of its own, the shared one is used.
    return logger_ ? *logger_ : AppLogger::shared();
}

}  // namespace quorel
