#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/input_device.h"
#include "core/util/expected.h"

namespace quorel {

// The microphones the system offers now, its default one, and word of changes to either. The
// controller reads it on its own thread; the sound-server adapter implements it.
class InputDeviceSource {
  public:
    // Called on any thread, possibly in bursts, after the device list or the default input
    // changed; the receiver re-reads the lists itself (and collapses bursts).
    using ChangeHandler = std::function<void()>;

    virtual ~InputDeviceSource() = default;

    // The microphones in the order the system offers them; the error is a sentence.
    virtual Expected<std::vector<InputDevice>, std::string> inputDevices() = 0;
    // The uid of the default microphone, absent when none is set; the error is a sentence.
    virtual Expected<std::optional<std::string>, std::string> defaultInputUid() = 0;
    // Starts (a handler) or stops (an empty one) the change reports. After it returns with an
    // empty handler, the previous handler is not called any more.
    virtual void setChangeHandler(ChangeHandler handler) = 0;
};

}  // namespace quorel
