#include "platform/x11_global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/owner_thread.h"
#include "scoped_env.h"
#include "support/private_x_server.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::PrivateXServer;
using testing::ScopedEnv;

// A connection of the test's own to the server, as another program on the desktop would hold.
class OtherClient {
  public:
    explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* get() const { return display_; }

    // Grabs the "1" key with `modifiers` on the root window; false when the server refused it.
    bool grabOne(unsigned modifiers) {
        std::lock_guard lock(errorsMutex());
        refused() = false;
        const XErrorHandler previous = XSetErrorHandler(noteError);
        XGrabKey(display_, XKeysymToKeycode(display_, XK_1), modifiers, DefaultRootWindow(display_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !refused();
    }

    // The lock modifiers now on (LockMask for CapsLock, Mod2Mask for NumLock).
    unsigned lockedModifiers() {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

  private:
    static std::mutex& errorsMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static bool& refused() {
        static bool value = false;
        return value;
    }
    static int noteError(Display*, XErrorEvent*) {
        refused() = true;
        return 0;
    }

    Display* display_;
};

// An owner's thread that keeps what is posted until the test runs it.
class HeldOwnerThread final : public OwnerThread {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    std::vector<std::function<void()>> take() {
        std::lock_guard lock(mutex_);
        return std::move(work_);
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return work_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> work_;
};

class X11GlobalShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUOREL_REQUIRE_X_SERVER(server_);
        display_.emplace("DISPLAY", server_.display().c_str());
        const auto version = testing::runCommand({"xdotool", "version"});
        if (version.exitCode != 0) {
            const std::string message = "xdotool is needed to press keys (apt-get install xdotool)";
            if (testing::testDisplayRequired()) FAIL() << message;
            GTEST_SKIP() << message;
        }
    }

    // Types `keys` (xdotool's words: "alt+1", "keydown", "sleep", …) on the test's server.
    void xdotool(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), words.begin(), words.end());
        const auto result = testing::runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    std::unique_ptr<X11GlobalShortcut> create() {
        return X11GlobalShortcut::create(owner_, [this] {
            ++presses_;
            threads_.push_back(std::this_thread::get_id());
        });
    }

    // Runs the owner's work until `count` presses have arrived, then a little longer so that a
    // press counted twice would show.
    void expectPresses(int count) {
        EXPECT_TRUE(owner_.pumpUntil([&] { return presses_ >= count; }, 5s))
            << presses_ << " of " << count << " presses";
        owner_.pumpFor(150ms);
        EXPECT_EQ(presses_, count);
    }

    PrivateXServer server_;
    std::optional<ScopedEnv> display_;
    PumpedOwnerThread owner_;
    int presses_ = 0;
    std::vector<std::thread::id> threads_;
};

TEST_F(X11GlobalShortcutTest, EveryAltOnePressRunsTheActionOnceOnTheOwnersThread) {
    const auto shortcut = create();
    ASSERT_NE(shortcut, nullptr);
    // The other keys and modifiers around them do nothing.
    xdotool({"key", "1", "ctrl+1", "alt+2", "shift+alt+1", "alt+1"});
    expectPresses(1);
    xdotool({"key", "alt+1"});
    xdotool({"key", "alt+1"});
    expectPresses(3);
    for (const auto& thread : threads_) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(X11GlobalShortcutTest, FiresWhileNumLockOrCapsLockIsOn) {
    OtherClient observer(server_.display());
    ASSERT_NE(observer.get(), nullptr);
    const auto shortcut = create();
    ASSERT_NE(shortcut, nullptr);
    struct Case {
        std::vector<std::string> locks;
        unsigned mask;
    };
    const Case cases[] = {{{"Num_Lock"}, Mod2Mask},
                          {{"Caps_Lock"}, LockMask},
                          {{"Num_Lock", "Caps_Lock"}, Mod2Mask | LockMask}};
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locks.front() + (c.locks.size() > 1 ? " and " + c.locks.back() : ""));
        std::vector<std::string> on = {"key"};
        on.insert(on.end(), c.locks.begin(), c.locks.end());
        xdotool(on);
        ASSERT_EQ(observer.lockedModifiers() & (Mod2Mask | LockMask), c.mask);
        xdotool({"key", "alt+1"});
        expectPresses(++expected);
        xdotool(on);  // off again
        ASSERT_EQ(observer.lockedModifiers() & (Mod2Mask | LockMask), 0u);
    }
}

TEST_F(X11GlobalShortcutTest, AHeldKeyCountsOnce) {
    OtherClient settings(server_.display());
    ASSERT_NE(settings.get(), nullptr);
    // Repeats after 30 ms, every 10 ms: holding the key for 300 ms makes about 25 repeats.
    ASSERT_TRUE(XkbSetAutoRepeatRate(settings.get(), XkbUseCoreKbd, 30, 10));
    XSync(settings.get(), False);
    const auto shortcut = create();
    ASSERT_NE(shortcut, nullptr);
    xdotool({"keydown", "alt+1", "sleep", "0.3", "keyup", "alt+1"});
    expectPresses(1);
    xdotool({"key", "alt+1"});  // and the next press counts again
    expectPresses(2);
}

TEST_F(X11GlobalShortcutTest, AKeyTakenByAnotherProgramGivesNoShortcut) {
    OtherClient other(server_.display());
    ASSERT_NE(other.get(), nullptr);
    ASSERT_TRUE(other.grabOne(Mod1Mask));
    // The process's own error handler is back in place afterwards.
    const XErrorHandler ours = [](Display*, XErrorEvent*) { return 0; };
    const XErrorHandler before = XSetErrorHandler(ours);

    EXPECT_EQ(create(), nullptr);

    EXPECT_EQ(XSetErrorHandler(before), ours);
    // The combinations it did get (Alt with the locks) were given back.
    EXPECT_TRUE(other.grabOne(Mod1Mask | Mod2Mask));
    EXPECT_TRUE(other.grabOne(Mod1Mask | LockMask));
}

TEST_F(X11GlobalShortcutTest, DestroyingReleasesTheKey) {
    auto first = create();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(create(), nullptr);  // this process holds it now
    first.reset();
    const auto second = create();
    ASSERT_NE(second, nullptr);
    xdotool({"key", "alt+1"});
    expectPresses(1);
}

TEST_F(X11GlobalShortcutTest, APressPostedBeforeDestructionDoesNotRunAfterIt) {
    HeldOwnerThread held;
    int runs = 0;
    auto shortcut = X11GlobalShortcut::create(held, [&runs] { ++runs; });
    ASSERT_NE(shortcut, nullptr);
    xdotool({"key", "alt+1"});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (held.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(held.count(), 1u);
    shortcut.reset();
    for (auto& work : held.take()) work();
    EXPECT_EQ(runs, 0);
}

TEST_F(X11GlobalShortcutTest, TheServerGoingAwayStopsTheShortcutButNotTheProgram) {
    auto shortcut = create();
    ASSERT_NE(shortcut, nullptr);
    server_.stop();
    owner_.pumpFor(100ms);
    shortcut.reset();  // releasing the key on a lost connection returns
    EXPECT_EQ(presses_, 0);
}

TEST(X11GlobalShortcutWithoutServerTest, NoReachableDisplayGivesNoShortcut) {
    PumpedOwnerThread owner;
    // Unset, empty, and a display no server listens on.
    const char* displays[] = {nullptr, "", ":64999"};
    for (const char* display : displays) {
        SCOPED_TRACE(display == nullptr ? "unset" : display);
        ScopedEnv variable("DISPLAY", display);
        EXPECT_EQ(X11GlobalShortcut::create(owner, [] {}), nullptr);
    }
}

}  // namespace
}  // namespace quorel
