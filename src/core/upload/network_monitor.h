#pragma once

#include <functional>
#include <memory>

namespace quorel {

// Reports whether the network is usable: the upload worker's view of reachability. The platform
// implements it (NetworkManagerMonitor); implementations call `onChange` from their own thread,
// once soon after start() with the current state and then on every change.
class NetworkMonitor {
  public:
    virtual ~NetworkMonitor() = default;
    virtual void start(std::function<void(bool online)> onChange) = 0;
    // After stop() returns, onChange is not called any more.
    virtual void stop() = 0;
};

}  // namespace quorel
