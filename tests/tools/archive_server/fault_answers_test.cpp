// Injected faults as answers, and slow answers put off and handed back on time or at a stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "archive_server/answer_count.h"
#include "archive_server/fault_injector.h"
#include "archive_server/injected_fault.h"
#include "archive_server/slow_answers.h"

namespace quorel::archive_server {
namespace {

using namespace std::chrono_literals;
using Kind = FaultInjector::Kind;

// Each case builds an injector with probability 1.0 and only its own kind, and expects the first
// call to inject that kind. The test checks the returned outcome, the faultHeader mark,
// Retry-After, the body, and whether the delayed flag was raised. The seed 7 keeps any choice
// among several statuses repeatable.
TEST(InjectedFaultTest, EachKindIsAnsweredAndMarked) {
    struct Case {
        Kind kind;
        FaultOutcome outcome;
        const char* marked;
        std::set<int> statuses;  // empty: no answer of its own
        const char* retryAfter;
    };
    const std::vector<Case> cases = {
        {Kind::serverError, FaultOutcome::answered, "5xx", {500, 502, 503}, ""},
        {Kind::rateLimit, FaultOutcome::answered, "429", {429}, "1"},
        {Kind::drop, FaultOutcome::drop, "drop", {}, ""},
        {Kind::slow, FaultOutcome::later, "slow", {}, ""},
    };
    for (const auto& c : cases) {
        // A fresh injector and a fresh delayed flag for each case, so no case's decisions or delay
        // carry into the next.
        FaultInjector faults(1.0, {c.kind}, 7);
        bool delayed = false;
        ServerAnswer res;
        EXPECT_EQ(injectFault(faults, delayed, res), c.outcome) << c.marked;
        EXPECT_EQ(res.header(faultHeader), c.marked);
        EXPECT_EQ(res.header("Retry-After"), c.retryAfter) << c.marked;
        if (c.statuses.empty()) {
            EXPECT_TRUE(res.body.empty()) << c.marked;
        } else {
            // A server error may be any status in the set, so the test checks membership, not one
            // exact value.
            EXPECT_TRUE(c.statuses.count(res.status)) << c.marked << " " << res.status;
            EXPECT_EQ(res.body, R"({"error":"injected"})");
        }
        // Only a slow fault raises delayed. The second test shows that this flag is what lets the
        // same request be answered normally when it comes back.
        EXPECT_EQ(delayed, c.kind == Kind::slow) << c.marked;
    }
}

// A slow answer is decided once: when the request comes back it is answered as usual, still
// marked slow, and takes no decision of the sequence (so the next request's is unchanged).
TEST(InjectedFaultTest, APutOffRequestIsAnsweredWhenItComesBack) {
    FaultInjector faults(1.0, {Kind::slow}, 7);
    bool delayed = false;
    ServerAnswer first;
    // The first pass decides slow and raises delayed. The second pass, with delayed still set,
    // must answer as usual without drawing again, yet keep the slow mark.
    ASSERT_EQ(injectFault(faults, delayed, first), FaultOutcome::later);
    ServerAnswer again;
    EXPECT_EQ(injectFault(faults, delayed, again), FaultOutcome::none);
    EXPECT_EQ(again.header(faultHeader), "slow");

    // Probability 0.0 with every kind allowed: the test expects no fault and an answer that
    // carries no headers at all, not even a fault mark.
    FaultInjector none(0.0, FaultInjector::allKinds(), 7);
    bool notDelayed = false;
    ServerAnswer plain;
    EXPECT_EQ(injectFault(none, notDelayed, plain), FaultOutcome::none);
    EXPECT_TRUE(plain.headers.empty());
}

// The SlowAnswers callback is expected to run apart from the polling test thread, so each resumed
// connection and its time are recorded under the mutex.
class SlowAnswersTest : public ::testing::Test {
  protected:
    void resumed(void* connection) {
        const std::lock_guard guard(mutex);
        order.push_back(connection);
        times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<void*> resumedSoFar() {
        const std::lock_guard guard(mutex);
        return order;
    }

    std::mutex mutex;
    std::vector<void*> order;
    std::vector<std::chrono::steady_clock::time_point> times;
    // Only the addresses of these two are used, as distinct connection handles; their values are
    // never read.
    int first = 0;
    int second = 0;
};

TEST_F(SlowAnswersTest, ConnectionsAreResumedWhenTheirDelayIsOver) {
    SlowAnswers slow(150ms, [this](void* connection) { resumed(connection); });
    slow.start();
    const auto putOff = std::chrono::steady_clock::now();
    slow.putOff(&first);
    slow.putOff(&second);
    EXPECT_TRUE(resumedSoFar().empty());
    // The test polls every 10 ms for up to 10 s so a loaded machine does not fail it. The order
    // check then shows that connections resumed in the order they were put off.
    const auto deadline = putOff + 10s;
    while (resumedSoFar().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(resumedSoFar(), (std::vector<void*>{&first, &second}));
    // No connection may come back early. Each recorded time must be at least the 150 ms delay
    // after the moment taken just before both putOff calls.
    for (const auto& time : times) EXPECT_GE(time - putOff, 150ms);
}

TEST_F(SlowAnswersTest, AStopResumesEveryConnectionAtOnce) {
    // A one-hour delay cannot expire during the test, so only resumeAll can hand the connections
    // back.
    SlowAnswers slow(1h, [this](void* connection) { resumed(connection); });
    slow.start();
    slow.putOff(&first);
    slow.putOff(&second);
    const auto stop = std::chrono::steady_clock::now();
    slow.resumeAll();
    // resumeAll must return far short of the hour. By the time it returns, both callbacks must
    // have run, in putOff order.
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 5s);
    EXPECT_EQ(resumedSoFar(), (std::vector<void*>{&first, &second}));
}

TEST(AnswerCountTest, ARequestIsCountedOnceUntilItEnds) {
    AnswerCount answers;
    // With nothing begun, waitForNone succeeds even with a zero wait.
    EXPECT_TRUE(answers.waitForNone(0ms));
    bool first = false;
    bool second = false;
    answers.begin(first);
    // Beginning with the same flag a second time must not count again, so the single end of first
    // below leaves only second outstanding.
    answers.begin(first);
    answers.begin(second);
    answers.end(first);
    EXPECT_FALSE(answers.waitForNone(10ms)) << "the second is still being answered";
    answers.end(first);  // ended already: no change
    EXPECT_FALSE(answers.waitForNone(10ms));
    // The other thread ends second after 50 ms, while waitForNone blocks on this thread; it must
    // then report none left within its 10 s limit.
    std::thread ender([&] {
        std::this_thread::sleep_for(50ms);
        answers.end(second);
    });
    EXPECT_TRUE(answers.waitForNone(10s));
    ender.join();
}

}  // namespace
}  // namespace quorel::archive_server
