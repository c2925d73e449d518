// What one connection or one client address may take of the server: connections per address (and
// how often passing that limit is logged), the connection limit from the open-file limit, and the
// memory that request bodies share.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "archive_server/address_connections.h"
#include "archive_server/archive_store.h"
#include "archive_server/body_framing.h"
#include "archive_server/body_receiver.h"
#include "archive_server/exchange.h"
#include "archive_server/open_file_limit.h"
#include "test_folder.h"

namespace quorel::archive_server {
namespace {

using namespace std::chrono_literals;

TEST(AddressConnectionsTest, ConnectionsAreCountedPerAddressUntilTheyClose) {
    AddressConnections connections(2);
    EXPECT_TRUE(connections.opened("192.0.2.1"));
    EXPECT_TRUE(connections.opened("192.0.2.1"));
    EXPECT_FALSE(connections.opened("192.0.2.1")) << "a third is past the limit";
    EXPECT_TRUE(connections.opened("192.0.2.2")) << "another address has its own count";
    // The one refused still counts until it closes.
    connections.closed("192.0.2.1");
    EXPECT_FALSE(connections.opened("192.0.2.1"));
    connections.closed("192.0.2.1");
    connections.closed("192.0.2.1");
    EXPECT_TRUE(connections.opened("192.0.2.1"));
    connections.closed("192.0.2.9");  // never opened: ignored

    AddressConnections unlimited(0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unlimited.opened("192.0.2.1")) << i;
}

TEST(AddressConnectionsTest, PassingTheLimitIsNotedOnceAMinutePerAddress) {
    AddressConnections connections(1);
    const auto start = AddressConnections::Clock::now();
    struct Case {
        const char* address;
        std::chrono::milliseconds at;
        bool noted;
    };
    const std::vector<Case> cases = {
        {"192.0.2.1", 0ms, true},
        {"192.0.2.1", 1ms, false},
        {"192.0.2.2", 1s, true},  // each address on its own
        {"192.0.2.1", 59999ms, false},
        {"192.0.2.1", 60s, true},  // a minute after it was last noted
        {"192.0.2.1", 61s, false},
        {"192.0.2.2", 60999ms, false},
        {"192.0.2.2", 61s, true},
    };
    for (const auto& [address, at, noted] : cases)
        EXPECT_EQ(connections.worthNoting(address, start + at), noted) << address << " " << at;
}

// The table of noted addresses is cleared of old entries when it grows large; what was noted
// within the minute must survive that.
TEST(AddressConnectionsTest, ClearingOldNotesKeepsRecentOnes) {
    AddressConnections connections(1);
    const auto start = AddressConnections::Clock::now();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(connections.worthNoting("10.0." + std::to_string(i), start));
    EXPECT_TRUE(connections.worthNoting("192.0.2.1", start + 30s));
    EXPECT_TRUE(connections.worthNoting("192.0.2.2", start + 61s));  // clears the old ones
    EXPECT_FALSE(connections.worthNoting("192.0.2.1", start + 62s));
    EXPECT_FALSE(connections.worthNoting("192.0.2.2", start + 62s));
    EXPECT_TRUE(connections.worthNoting("10.0.7", start + 62s));
}

TEST(OpenFileLimitTest, EachConnectionHasRoomForTwoDescriptors) {
    const std::vector<std::pair<std::uint64_t, unsigned int>> cases = {
        {0, 64}, {256, 64}, {258, 65}, {1024, 448}, {65536, 32704}, {1ull << 40, 1u << 20},
    };
    for (const auto& [files, connections] : cases)
        EXPECT_EQ(OpenFileLimit::connectionsFor(files), connections) << files;
}

class BodyReceiverTest : public ::testing::Test {
  protected:
    static BodyFraming declared(std::uint64_t length) {
        return {BodyFraming::Kind::length, length, {}};
    }
    static BodyFraming chunked() { return {BodyFraming::Kind::chunked, 0, {}}; }

    quorel::testing::TestFolder folder;
    ArchiveStore store{folder / "archive"};
    BodyReceiver bodies{store, /*memoryLimit=*/100, nullptr};
};

// Bodies held in memory share one allowance: a declared length takes its share from the
// headers, a chunked body as it grows; a share comes back when its body is released or cut.
TEST_F(BodyReceiverTest, BodiesInMemoryShareOneAllowance) {
    Exchange declaredBody;
    ServerAnswer res;
    ASSERT_TRUE(bodies.expect(declaredBody, declared(60), 1000, res));
    EXPECT_EQ(bodies.memoryHeld(), 60u);
    EXPECT_EQ(bodies.receive(declaredBody, std::string(60, 'a')), BodyReceiver::Part::taken);
    EXPECT_EQ(bodies.memoryHeld(), 60u) << "the promised share covers the declared body";
    EXPECT_EQ(declaredBody.request.body, std::string(60, 'a'));
    EXPECT_EQ(declaredBody.received, 60u);

    Exchange tooMuch;
    ServerAnswer refused;
    EXPECT_FALSE(bodies.expect(tooMuch, declared(41), 1000, refused));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "5");
    EXPECT_TRUE(refused.closeConnection);
    EXPECT_EQ(bodies.memoryHeld(), 60u);

    Exchange growing;
    ASSERT_TRUE(bodies.expect(growing, chunked(), 1000, res));
    EXPECT_EQ(bodies.memoryHeld(), 60u) << "a chunked body promises nothing up front";
    EXPECT_EQ(bodies.receive(growing, std::string(30, 'b')), BodyReceiver::Part::taken);
    EXPECT_EQ(bodies.memoryHeld(), 90u);
    EXPECT_EQ(bodies.receive(growing, std::string(11, 'b')), BodyReceiver::Part::noMemory);
    EXPECT_EQ(bodies.memoryHeld(), 60u) << "a cut body gives its share back";
    EXPECT_TRUE(growing.request.body.empty());

    bodies.release(declaredBody);
    bodies.release(declaredBody);  // twice is once
    EXPECT_EQ(bodies.memoryHeld(), 0u);
}

TEST_F(BodyReceiverTest, BodiesPastTheirLimitAreRefusedOrCut) {
    Exchange declaredBody;
    ServerAnswer res;
    EXPECT_FALSE(bodies.expect(declaredBody, declared(11), 10, res));
    EXPECT_EQ(res.status, 413);
    EXPECT_TRUE(res.closeConnection);
    EXPECT_EQ(bodies.memoryHeld(), 0u);

    Exchange growing;
    ASSERT_TRUE(bodies.expect(growing, chunked(), 10, res));
    EXPECT_EQ(bodies.receive(growing, "0123456789"), BodyReceiver::Part::taken);
    EXPECT_EQ(bodies.receive(growing, "x"), BodyReceiver::Part::tooLarge);
    EXPECT_TRUE(growing.request.body.empty());
    EXPECT_EQ(growing.received, 10u);
}

// A segment's body goes to a file in the store, past the memory allowance.
TEST_F(BodyReceiverTest, ASegmentGoesToTheStoreNotToMemory) {
    Exchange segment;
    segment.toStore = true;
    ServerAnswer res;
    ASSERT_TRUE(bodies.expect(segment, declared(500), 1000, res));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(bodies.receive(segment, std::string(100, 's')), BodyReceiver::Part::taken);
    EXPECT_EQ(bodies.memoryHeld(), 0u);
    EXPECT_TRUE(segment.request.body.empty());
    ASSERT_TRUE(segment.incoming);
    EXPECT_EQ(segment.incoming->size(), 500u);
    EXPECT_EQ(quorel::testing::readFile(segment.incoming->path()), std::string(500, 's'));
    EXPECT_EQ(segment.storageFailure, 0);
}

}  // namespace
}  // namespace quorel::archive_server
