#include "core/upload/archive_answer.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Kind = ArchiveAnswer::Kind;

TEST(ArchiveAnswer, FactoriesCarryOnlyTheirOwnPayload) {
    EXPECT_EQ(ArchiveAnswer::ok(), (ArchiveAnswer{Kind::ok, "", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::transient("Can't reach the server"),
              (ArchiveAnswer{Kind::transient, "Can't reach the server", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::transient("Busy", 30.0), (ArchiveAnswer{Kind::transient, "Busy", 30.0}));
    EXPECT_EQ(ArchiveAnswer::conflict("Different content"),
              (ArchiveAnswer{Kind::conflict, "Different content", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::missingRecording(),
              (ArchiveAnswer{Kind::missingRecording, "", std::nullopt}));
    EXPECT_EQ(ArchiveAnswer::unauthorized(), (ArchiveAnswer{Kind::unauthorized, "", std::nullopt}));
}

TEST(ArchiveAnswer, ComparesEveryField) {
    EXPECT_NE(ArchiveAnswer::transient("Busy", 30.0), ArchiveAnswer::transient("Busy", 31.0));
    EXPECT_NE(ArchiveAnswer::transient("Busy", 30.0), ArchiveAnswer::transient("Busy"));
    EXPECT_NE(ArchiveAnswer::transient("Busy"), ArchiveAnswer::transient("Down"));
    EXPECT_NE(ArchiveAnswer::transient("Busy"), ArchiveAnswer::conflict("Busy"));
    EXPECT_NE(ArchiveAnswer::missingRecording(), ArchiveAnswer::unauthorized());
}

}  // namespace
}  // namespace quorel
