/*
 * Checks the shortcut's fixed key text and the two phrases detail appends when the shortcut does
 * or does not work.
 */
#include "controller/shortcut_status.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(ShortcutStatusTest, SaysWhetherTheShortcutWorks) {
    EXPECT_EQ(ShortcutStatus::keys, "Alt+1");
    EXPECT_EQ(ShortcutStatus::detail(true), " from any app");
    EXPECT_EQ(ShortcutStatus::detail(false), " is not available on this desktop");
}

}  // namespace
}  // namespace quorel
