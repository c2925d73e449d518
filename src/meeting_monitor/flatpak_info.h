#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The description Flatpak puts at /.flatpak-info inside every sandbox: a key file whose
// [Application] group names the application ("name=us.zoom.Zoom").
struct FlatpakInfo {
    // The application id, trimmed; absent for a runtime-only sandbox or an unreadable text.
    static std::optional<std::string> applicationName(std::string_view keyFile);
};

}  // namespace quorel
