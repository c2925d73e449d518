#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quorel {

// Work that repeats at a fixed interval on the owner's thread, first one interval after the
// timer was made, until the timer is destroyed. Components take a Factory so that tests can fire
// the ticks themselves instead of waiting.
class RepeatingTimer {
  public:
    using Factory = std::function<std::unique_ptr<RepeatingTimer>(
        std::chrono::milliseconds interval, std::function<void()> tick)>;

    // No tick runs after the destructor returns (destroy the timer on the owner's thread).
    virtual ~RepeatingTimer() = default;
};

}  // namespace quorel
