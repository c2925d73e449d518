#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "core/upload/network_monitor.h"

struct sd_bus;

namespace quorel {

// NetworkManager's view of connectivity, read over the system D-Bus: online unless it reports
// no connectivity at all ("limited" still reaches a server on the local network) or is
// disconnected / asleep.
class NetworkManagerMonitor : public NetworkMonitor {
  public:
    // Absent when there is no system bus or no NetworkManager on it: the caller then assumes the
    // network is always there.
    static std::unique_ptr<NetworkManagerMonitor> connect();
    ~NetworkManagerMonitor() override;

    void start(std::function<void(bool online)> onChange) override;
    void stop() override;

    // The decision, for tests: NetworkManager's State and Connectivity properties.
    static bool isOnline(unsigned state, unsigned connectivity);

  private:
    explicit NetworkManagerMonitor(sd_bus* bus);
    bool readOnline();
    void run();

    sd_bus* bus_;
    std::function<void(bool)> onChange_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quorel
