#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/input_device.h"
#include "capture/input_device_source.h"
#include "controller/state_property.h"
#include "core/log/app_logger.h"
#include "core/settings/app_settings.h"
#include "core/util/main_loop.h"

namespace quorel {

// The microphone that recordings and the voice listener use: the microphones the system offers
// and the one selected (the user's choice when it is there, else the one in use, the system
// default, the first), kept in step with the device source's change reports a moment after each.
// The selection follows the devices only while nothing records: a recording keeps its microphone
// until it ends. An automatic change leaves the stored choice as it is.
//
// Everything runs on the loop's thread, and so do the host's callbacks.
class MicrophoneChoice {
  public:
    // What the microphone choice asks of the application; every member must be set.
    struct Host {
        // A recording runs, starts or is being saved.
        std::function<bool()> recording;
        std::function<void(const std::function<void(AppSettings&)>&)> persist;
        // A property of the choice changed.
        std::function<void(StateProperty)> changed;
        // The microphones were read again.
        std::function<void()> devicesRead;
        // After a device change while nothing records: the selection was resolved again.
        std::function<void(bool selectionChanged)> settled;
        // The user chose a microphone.
        std::function<void()> chosen;
    };

    // Without a device source no microphone is known.
    MicrophoneChoice(MainLoop& loop, InputDeviceSource* devices, AppLogger* logger, Host host);
    ~MicrophoneChoice();
    MicrophoneChoice(const MicrophoneChoice&) = delete;
    MicrophoneChoice& operator=(const MicrophoneChoice&) = delete;

    // The stored choice, read at start.
    void setPreferred(const std::optional<std::string>& uid);

    const std::vector<InputDevice>& devices() const { return devices_; }
    const std::optional<std::string>& selectedMicUID() const { return selectedMicUID_; }
    // The selected microphone among the devices last read.
    std::optional<InputDevice> selected() const;

    // The user's choice (also stored in the preferences).
    void setSelectedMic(const std::optional<std::string>& uid);
    // Reads the microphones again and, while nothing records, resolves the selection; a change
    // report's refresh and a recording's end restart the listener when they change it.
    void refreshDevices(bool restartListener);
    // Follows the device source's change reports until shutdown().
    void watchDevices();
    // Drops a refresh waiting for a change report.
    void cancelPendingWork();
    void shutdown();

  private:
    AppLogger& log() const;

    MainLoop& loop_;
    InputDeviceSource* source_;
    AppLogger* logger_;
    Host host_;
    std::vector<InputDevice> devices_;
    std::optional<std::string> selectedMicUID_;
    std::optional<std::string> preferredMicUID_;
    bool watching_ = false;
    std::unique_ptr<MainLoop::Scheduled> refreshWork_;
    // Posted and delayed work holds this weakly: once this is gone, it does nothing.
    std::shared_ptr<MicrophoneChoice*> self_;
};

}  // namespace quorel
