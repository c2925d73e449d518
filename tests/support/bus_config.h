#pragma once

// The configuration of a test's own dbus-daemon: one socket, anybody may own any name and talk to
// anybody, and no service activation (nothing starts by itself; a missing service fails at once).

#include <filesystem>
#include <string>

#include "test_folder.h"

namespace quorel::testing {

// Writes the file for a bus of `type` ("session" or "system") listening on `address`; its path.
inline std::string writeBusConfig(const std::filesystem::path& path, const std::string& type,
                                  const std::string& address) {
    writeFile(path,
              R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)" + type +
                  R"(</type>
  <listen>)" + address +
                  R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    return path.string();
}

}  // namespace quorel::testing
