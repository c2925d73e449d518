#include "core/recording/uuid_v7.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/util/random_source.h"

namespace quorel {
namespace {

using namespace std::chrono;

// Installs a source that fills every byte with one value, and puts the previous source back.
template <std::uint8_t Byte>
class ConstantRandom {
  public:
    ConstantRandom() : previous_(RandomSource::install(&fill)) {}
    ~ConstantRandom() { RandomSource::install(previous_); }

  private:
    static void fill(std::uint8_t* bytes, std::size_t count) { std::fill_n(bytes, count, Byte); }
    RandomSource::Fill previous_;
};

TEST(UUIDv7, CanonicalLowerCaseWithVersionAndVariant) {
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = UUIDv7::string(nowTimestamp());
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u) << "random part repeats";
}

TEST(UUIDv7, TimePartIsBigEndianUnixMillis) {
    // 2026-12-13T01:10:48.123Z = 1_796_951_448_123 ms = 0x01A2_62A7_1A3B
    const Timestamp date{milliseconds{1'796'951'448'123LL}};
    const Uuid a = UUIDv7::make(date);
    const Uuid b = UUIDv7::make(date);
    EXPECT_EQ(a.lowerString().substr(0, 13), "01a262a7-1a3b");
    EXPECT_EQ(a.lowerString().substr(0, 12), b.lowerString().substr(0, 12));
    EXPECT_NE(a, b);
    // Sub-millisecond parts are dropped, not rounded.
    EXPECT_EQ(UUIDv7::make(date + microseconds{999}).lowerString().substr(0, 13), "01a262a7-1a3b");
}

TEST(UUIDv7, DatesBefore1970HaveZeroTimePart) {
    const Timestamp before{seconds{-86'400}};
    EXPECT_EQ(UUIDv7::string(before).substr(0, 13), "00000000-0000");
}

TEST(UUIDv7, IdsSortByStartTime) {
    const Timestamp early{milliseconds{1'700'000'000'000LL}};
    EXPECT_LT(UUIDv7::string(early), UUIDv7::string(early + milliseconds{1}));
    EXPECT_LT(UUIDv7::string(early), UUIDv7::string(early + hours{24 * 365}));
}

// The random parts come from the installed source; only the version and variant bits are forced.
TEST(UUIDv7, RandomPartComesFromTheInstalledSourceWithVersionAndVariantBits) {
    const Timestamp date{milliseconds{1'796'951'448'123LL}};
    {
        ConstantRandom<0x00> zeros;
        EXPECT_EQ(UUIDv7::string(date), "01a262a7-1a3b-7000-8000-000000000000");
        EXPECT_EQ(Uuid::random().lowerString(), "00000000-0000-4000-8000-000000000000");
    }
    {
        ConstantRandom<0xFF> ones;
        EXPECT_EQ(UUIDv7::string(date), "01a262a7-1a3b-7fff-bfff-ffffffffffff");
        EXPECT_EQ(Uuid::random().upperString(), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    }
    // The previous source is back: two ids of the same millisecond differ again.
    EXPECT_NE(UUIDv7::make(date), UUIDv7::make(date));
}

}  // namespace
}  // namespace quorel
