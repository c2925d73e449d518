// The recording pill's remembered place.

#include <algorithm>

#include "controller/app_state.h"

namespace quorel {

// Stores the pill's position as ratios clamped into 0 to 1, and keeps the saved screen when none
// is given.
void AppState::setHUDOrigin(double xRatio, double yRatio, std::optional<std::uint32_t> screenID) {
    const auto unit = [](double value) { return value > 0 ? std::min(value, 1.0) : 0.0; };
    persist([&](AppSettings& s) {
        s.hudOriginXRatio = unit(xRatio);
        s.hudOriginYRatio = unit(yRatio);
        if (screenID) s.hudOriginScreenID = screenID;
    });
}

}  // namespace quorel
