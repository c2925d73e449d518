#pragma once

// A D-Bus daemon of the test's own that stands in for the system bus: DBUS_SYSTEM_BUS_ADDRESS
// points at it for the life of the object, so code that opens "the system bus" reaches it and
// never the machine's.

#include <gtest/gtest.h>

#include <string>

#include "scoped_env.h"
#include "support/bus_config.h"
#include "support/process_run.h"
#include "test_folder.h"

namespace quorel::testing {

class PrivateSystemBus {
  public:
    PrivateSystemBus()
        : address_("unix:path=" + (folder_ / "system_bus").string()),
          config_(writeBusConfig(folder_ / "system-bus.conf", "system", address_)),
          daemon_(QUOREL_DBUS_DAEMON, folder_,
                  {"--config-file=" + config_, "--nofork", "--nopidfile"}, "dbus-daemon", {}),
          environment_("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str()) {
        ready_ = eventually([&] { return std::filesystem::exists(folder_ / "system_bus"); },
                            kStartTimeout);
        if (!ready_) ADD_FAILURE() << "the private system bus did not come up: " << daemon_.err();
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

  private:
    TestFolder folder_;
    std::string address_;
    std::string config_;
    ProcessRun daemon_;
    ScopedEnv environment_;
    bool ready_ = false;
};

}  // namespace quorel::testing
