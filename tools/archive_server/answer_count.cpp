/*
 * Counts answers in progress under a mutex. end() notifies waiters only after releasing the lock,
 * and waitForNone() wakes once the count is zero.
 */
#include "archive_server/answer_count.h"

namespace quorel::archive_server {

void AnswerCount::begin(bool& counted) {
    // The per-request flag is read and set outside the lock, so only one thread may use a given
    // flag at a time.
    if (counted) return;
    counted = true;
    const std::lock_guard guard(mutex_);
    ++count_;
}

void AnswerCount::end(bool& counted) {
    if (!counted) return;
    counted = false;
    {
        const std::lock_guard guard(mutex_);
        --count_;
    }
    done_.notify_all();
}

bool AnswerCount::waitForNone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [this] { return count_ == 0; });
}

}  // namespace quorel::archive_server
