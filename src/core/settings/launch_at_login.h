#pragma once

#include <optional>
#include <string>

namespace quorel {

// Whether the desktop starts Quorel when the user logs in. The platform implements it; the
// application owns one for its whole life and calls it on the main thread.
class LaunchAtLogin {
  public:
    enum class Status {
        // Quorel is started at login.
        enabled,
        // It is not, and setEnabled(true) may change that.
        notRegistered,
        // This system or session offers no place to register it.
        unavailable,
    };

    virtual ~LaunchAtLogin() = default;

    // The status last read by refresh() (implementations read it once when they are made).
    virtual Status status() const = 0;
    // The complete sentence saying why the last setEnabled() failed; absent after a success and
    // before any call.
    virtual std::optional<std::string> lastError() const = 0;

    // Reads the status again.
    virtual void refresh() = 0;
    // Registers (true) or removes (false) the login item, then reads the status again. A failure
    // leaves the registration as it was and sets lastError().
    virtual void setEnabled(bool on) = 0;
};

}  // namespace quorel
