#include "core/upload/backoff.h"

#include <algorithm>

namespace quorel {

std::chrono::seconds Backoff::delay(int afterAttempt) {
    const int doublings = std::max(afterAttempt, 1) - 1;
    // Past the cap there is nothing to compute, and shifting further would overflow.
    std::chrono::seconds delay = base;
    for (int i = 0; i < doublings && delay < cap; ++i) delay *= 2;
    return std::min(delay, cap);
}

}  // namespace quorel
