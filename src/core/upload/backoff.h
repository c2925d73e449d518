#pragma once

#include <chrono>

namespace quorel {

// Retry delay after a failed upload attempt: 5 s doubling per attempt up to 5 minutes, no jitter.
class Backoff {
  public:
    static constexpr std::chrono::seconds base{5};
    static constexpr std::chrono::seconds cap{300};

    // min(cap, base * 2^(max(attempt, 1) - 1)): 5, 10, 20, 40, 80, 160, then 300 s.
    static std::chrono::seconds delay(int afterAttempt);
};

}  // namespace quorel
