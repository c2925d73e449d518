#pragma once

#include <string>

namespace quorel {

// Opens an address with the desktop's handler for it (xdg-open), without a shell: the address is
// one argument and cannot change the command. Returns at once; the handler runs on its own.
class DesktopURLOpener {
  public:
    // Only http and https addresses are opened; false when the address is refused or the
    // handler could not be started.
    static bool open(const std::string& url);
};

}  // namespace quorel
