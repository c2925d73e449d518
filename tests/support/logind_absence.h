#pragma once

// The two ways logind can be missing: no system bus at all, or a system bus without logind on it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "support/private_system_bus.h"
#include "test_folder.h"

namespace quorel::testing {

class LogindAbsence {
  public:
    enum class Kind { NoSystemBus, BusWithoutLogind };

    static std::vector<Kind> all() { return {Kind::NoSystemBus, Kind::BusWithoutLogind}; }
    static const char* name(Kind kind) {
        return kind == Kind::NoSystemBus ? "no system bus" : "a system bus without logind";
    }

    LogindAbsence(Kind kind, const TestFolder& folder) {
        if (kind == Kind::BusWithoutLogind) {
            bus_.emplace();
            if (!bus_->ready()) ADD_FAILURE() << "no private system bus";
        } else {
            noBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS",
                           ("unix:path=" + (folder / "absent").string()).c_str());
        }
    }

  private:
    std::optional<PrivateSystemBus> bus_;
    std::optional<ScopedEnv> noBus_;
};

}  // namespace quorel::testing
