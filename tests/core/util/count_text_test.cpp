/*
 * Checks CountText::of at 0, 1, 2 and -1: only exactly 1 takes the bare noun, and every other
 * count adds an s.
 */
#include "core/util/count_text.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

TEST(CountText, OnlyOneIsSingular) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0 recordings"}, {1, "1 recording"}, {2, "2 recordings"}, {-1, "-1 recordings"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(CountText::of(count, "recording"), text);
}

}  // namespace
}  // namespace quorel
