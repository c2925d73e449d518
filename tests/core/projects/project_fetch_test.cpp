// What one answer to the project list request means, which key is sent, and the figures and
// sentence of a connection test: pure rules, without any request.

#include "core/projects/project_fetch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/projects/connection_test_result.h"

namespace quorel {
namespace {

using namespace std::chrono;
using Outcome = ProjectListReply::Outcome;

// The first project carries a fractional updatedAt and the second none. "next" is an extra member
// the decode passes over.
constexpr const char* kList =
    R"({"projects": [{"id": "p1", "name": "Atlas", "voiceAliases": ["atlasas"],
                      "updatedAt": "2026-03-01T10:00:00.250Z"},
                     {"id": "p2", "name": "Orbit", "voiceAliases": []}], "next": null})";

// Only a reply whose status and body are both good gives the decoded projects.
TEST(ProjectFetchTest, AListAnsweredWith200IsTheProjects) {
    const auto outcome = ProjectFetch::interpret(ProjectListReply::answer(200, kList));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    ASSERT_EQ(outcome.value().size(), 2u);
    EXPECT_EQ(outcome.value()[0].id, "p1");
    EXPECT_EQ(outcome.value()[0].voiceAliases, std::vector<std::string>{"atlasas"});
    EXPECT_EQ(outcome.value()[1].name, "Orbit");
}

// name becomes the instantiated test's suffix, reply is the input to interpret, and message is the
// exact sentence expected for the user.
struct FailureCase {
    const char* name;
    ProjectListReply reply;
    std::string message;
};

class ProjectFetchFailures : public ::testing::TestWithParam<FailureCase> {};

// Each failing reply must give exactly its sentence, not just a sentence containing it.
TEST_P(ProjectFetchFailures, GiveTheSentenceForTheUser) {
    const auto outcome = ProjectFetch::interpret(GetParam().reply);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, GetParam().message);
}

// This one sentence covers no answer at all, and also a 200 whose body is not a valid project
// list. A broken body is reported to the user the same way as no connection.
const std::string unreachable = "Can't reach the server; check your connection and server URL.";

// A default reply means nothing was answered. A known cause from the transport is passed on with a
// full stop added. 401 and 403 name the rejected key with their code. Any other status, even 201
// or a 500 with a valid list, gives "Server returned HTTP n", and the body is not read. A key that
// cannot be sent has its own sentence.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProjectFetchFailures,
    ::testing::Values(
        FailureCase{"NoAnswer", {}, unreachable},
        FailureCase{"NoAnswerWithAKnownCause",
                    {ProjectListReply::Outcome::notAnswered,
                     0,
                     {},
                     "The server's name does not resolve; check the server address"},
                    "The server's name does not resolve; check the server address."},
        FailureCase{"ListWithoutVoiceAliases",
                    ProjectListReply::answer(200, R"({"projects": [{"id": "p", "name": "N"}]})"),
                    unreachable},
        FailureCase{
            "ListWithABadDate",
            ProjectListReply::answer(200,
                                     R"({"projects": [{"id": "p", "name": "N", "voiceAliases": [],
                                          "updatedAt": "yesterday"}]})"),
            unreachable},
        FailureCase{"BodyThatIsNotJson", ProjectListReply::answer(200, "<html>"), unreachable},
        FailureCase{"BareListWithoutObject", ProjectListReply::answer(200, "[]"), unreachable},
        FailureCase{"Unauthorized", ProjectListReply::answer(401, R"({"error": "no"})"),
                    "API key rejected (HTTP 401). Check your key in Quorel web settings."},
        FailureCase{"Forbidden", ProjectListReply::answer(403, ""),
                    "API key rejected (HTTP 403). Check your key in Quorel web settings."},
        FailureCase{"ServerError", ProjectListReply::answer(500, kList),
                    "Server returned HTTP 500."},
        FailureCase{"NotFound", ProjectListReply::answer(404, ""), "Server returned HTTP 404."},
        FailureCase{"Redirect", ProjectListReply::answer(302, ""), "Server returned HTTP 302."},
        FailureCase{"Created", ProjectListReply::answer(201, kList), "Server returned HTTP 201."},
        FailureCase{"KeyThatCannotBeSent",
                    {Outcome::unsendableKey, 0, {}, {}},
                    "The API key contains a line break or another invisible character. Check "
                    "your key in Quorel web settings."}),
    [](const auto& info) { return std::string(info.param.name); });

// storeReads is how many times chooseKey must call the stored-key function for the case.
struct KeyCase {
    const char* name;
    std::optional<std::string> explicitKey;
    std::optional<std::string> stored;
    std::string sent;
    int storeReads;
};

class ProjectFetchKeys : public ::testing::TestWithParam<KeyCase> {};

// The stored key is fetched lazily through a function. The counter proves it is read only when no
// usable explicit key is given.
TEST_P(ProjectFetchKeys, TheExplicitKeyComesBeforeTheStoredOne) {
    int reads = 0;
    const auto stored = [&] {
        ++reads;
        return GetParam().stored;
    };
    EXPECT_EQ(ProjectFetch::chooseKey(GetParam().explicitKey, stored), GetParam().sent);
    EXPECT_EQ(reads, GetParam().storeReads);
}

// An empty explicit key counts as no key, so the store is read. When nothing is stored, the result
// is the empty string.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProjectFetchKeys,
    ::testing::Values(KeyCase{"ExplicitKey", "typed", "stored", "typed", 0},
                      KeyCase{"EmptyExplicitKey", "", "stored", "stored", 1},
                      KeyCase{"NoExplicitKey", std::nullopt, "stored", "stored", 1},
                      KeyCase{"NothingStored", std::nullopt, std::nullopt, "", 1},
                      KeyCase{"EmptyStored", "", "", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty function object stands for having no key store at all. chooseKey must give "" rather
// than call it.
TEST(ProjectFetchKeys, WithoutAKeyStoreTheKeyIsEmpty) {
    EXPECT_EQ(ProjectFetch::chooseKey(std::nullopt, {}), "");
}

// The message uses "project" for one and "projects" otherwise. The result carries ok, the message,
// the latency and the count as a signed number.
TEST(ConnectionTestResultTest, ConnectedNamesTheCountAndTheLatency) {
    const struct {
        std::size_t projects;
        std::int64_t latency;
        const char* message;
    } cases[] = {
        {0, 1, "Connected · 0 projects · 1 ms"},
        {1, 42, "Connected · 1 project · 42 ms"},
        {3, 1250, "Connected · 3 projects · 1250 ms"},
    };
    for (const auto& c : cases) {
        const auto result = ConnectionTestResult::connected(c.projects, c.latency);
        EXPECT_EQ(result, (ConnectionTestResult{true, c.message, c.latency,
                                                static_cast<std::int64_t>(c.projects)}));
    }
}

// Durations are cut down to whole milliseconds and then raised to at least 1. So 1999 µs gives 1,
// 57 900 µs gives 57, 10 s plus 999 µs gives 10 000, and 0 ns gives 1 rather than 0.
TEST(ConnectionTestResultTest, LatencyIsTruncatedToMillisecondsButAtLeastOne) {
    const struct {
        steady_clock::duration elapsed;
        std::int64_t latency;
    } cases[] = {
        {nanoseconds(0), 1},  {microseconds(400), 1},     {microseconds(1999), 1},
        {milliseconds(2), 2}, {microseconds(57'900), 57}, {seconds(10) + microseconds(999), 10'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionTestResult::latencyOf(c.elapsed), c.latency)
            << duration_cast<microseconds>(c.elapsed).count() << " µs";
    }
}

// An address problem gives a sentence with neither latency nor count. failed keeps the latency it
// is given, but still has no count.
TEST(ConnectionTestResultTest, AnUnusableAddressHasNoFigures) {
    EXPECT_EQ(ConnectionTestResult::unusableAddress(ServerAddress::Problem::missing),
              (ConnectionTestResult{false, "Enter a valid server URL first.", std::nullopt,
                                    std::nullopt}));
    EXPECT_EQ(
        ConnectionTestResult::unusableAddress(ServerAddress::Problem::insecure),
        (ConnectionTestResult{false, "Use https:// (plain http:// is allowed for localhost only).",
                              std::nullopt, std::nullopt}));
    EXPECT_EQ(ConnectionTestResult::failed("Server returned HTTP 500.", 7),
              (ConnectionTestResult{false, "Server returned HTTP 500.", 7, std::nullopt}));
}

}  // namespace
}  // namespace quorel
