/*
 * Tests desktopGlobalShortcutFactory, which returns a shortcut only when an X display is
 * reachable. With a private X server, an alt+1 press typed by xdotool must reach the callback,
 * which the test sees by pumping the owner thread. Without DISPLAY the factory returns null,
 * whether or not WAYLAND_DISPLAY is set.
 */
#include "platform/desktop_global_shortcut.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/util/owner_thread.h"
#include "scoped_env.h"
#include "support/private_x_server.h"
#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// The test skips only when xdotool cannot type and the test display is not required; otherwise a
// failed key press fails the test.
TEST(DesktopGlobalShortcutTest, AnXSessionGetsTheKeyGrab) {
    testing::PrivateXServer server;
    QUOREL_REQUIRE_X_SERVER(server);
    ScopedEnv display("DISPLAY", server.display().c_str());
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");  // an X server beside Wayland counts too
    PumpedOwnerThread owner;
    int presses = 0;
    // The count changes only while the owner is being pumped, which is why the test waits with
    // pumpUntil rather than checking presses directly.
    const auto shortcut = desktopGlobalShortcutFactory(owner)([&presses] { ++presses; });
    ASSERT_NE(shortcut, nullptr);
    const auto typed = testing::runCommand({"xdotool", "key", "alt+1"});
    if (typed.exitCode != 0 && !testing::testDisplayRequired()) {
        GTEST_SKIP() << "xdotool is needed to press keys: " << typed.err;
    }
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    EXPECT_TRUE(owner.pumpUntil([&] { return presses == 1; }, 5s));
}

// DISPLAY is unset in both passes, and WAYLAND_DISPLAY is set in one and unset in the other; both
// must give null.
TEST(DesktopGlobalShortcutTest, OtherSessionsGetNone) {
    PumpedOwnerThread owner;
    const auto factory = desktopGlobalShortcutFactory(owner);
    // A Wayland session without an X server, and no session at all.
    const char* waylandDisplays[] = {"wayland-0", nullptr};
    for (const char* wayland : waylandDisplays) {
        SCOPED_TRACE(wayland == nullptr ? "no session" : wayland);
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv waylandDisplay("WAYLAND_DISPLAY", wayland);
        EXPECT_EQ(factory([] {}), nullptr);
    }
}

}  // namespace
}  // namespace quorel
