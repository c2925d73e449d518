/*
 * Tests the ServerAddress functions that turn typed text into a server: normalize trims blanks and
 * then slashes, projectsAddress builds the projects endpoint or names a Problem, and uploadServer
 * and serverProblem must agree with it case by case. Only https to any host, or http to this
 * computer, is accepted. The last test fixes the two sets of wording for each problem, one for the
 * status line and one for the connection test.
 */
#include "core/projects/server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorel {
namespace {

using Problem = ServerAddress::Problem;

// Blanks go first and then slashes, at both ends, so leading slashes disappear too, and text made
// only of blanks or slashes becomes empty.
TEST(ServerAddressTest, NormalisingTrimsBlanksThenSlashes) {
    const struct {
        std::string typed;
        std::string normalised;
    } cases[] = {
        {"https://archive.example", "https://archive.example"},
        {"  https://archive.example/ \n", "https://archive.example"},
        {"\t\r\nhttps://archive.example///\n", "https://archive.example"},
        {"https://archive.example/base/", "https://archive.example/base"},
        // Slashes are trimmed after the blanks only: a blank inside the slashes stays.
        {"https://archive.example/ /", "https://archive.example/ "},
        {"//archive.example//", "archive.example"},
        {" \n ", ""},
        {"///", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerAddress::normalize(c.typed), c.normalised) << c.typed;
}

TEST(ServerAddressTest, OnlyHttpsOrHttpToThisComputerIsAsked) {
    const struct {
        std::string typed;
        std::optional<std::string> address;  // absent when `problem` applies
        // Read only when address is absent.
        Problem problem = Problem::missing;
    } cases[] = {
        {"https://archive.example", "https://archive.example/v1/projects"},
        {" https://archive.example:8443/base/ \n", "https://archive.example:8443/base/v1/projects"},
        {"https://user@archive.example", "https://user@archive.example/v1/projects"},
        {"https://archive.example/a%20b", "https://archive.example/a%20b/v1/projects"},
        {"http://localhost", "http://localhost/v1/projects"},
        {"http://localhost:8787/", "http://localhost:8787/v1/projects"},
        {"http://127.0.0.1:1", "http://127.0.0.1:1/v1/projects"},
        {"http://[::1]:8787", "http://[::1]:8787/v1/projects"},
        {"http://[::1]", "http://[::1]/v1/projects"},
        // The whole of 127.0.0.0/8 is this computer.
        {"http://127.0.0.2:8787", "http://127.0.0.2:8787/v1/projects"},
        {"http://127.255.255.254", "http://127.255.255.254/v1/projects"},
        // Nothing usable typed.
        {"", std::nullopt, Problem::missing},
        {" / \n", std::nullopt, Problem::missing},
        {"https://archive example", std::nullopt, Problem::missing},
        {"https://archive.example/ä", std::nullopt, Problem::missing},
        {"https://archive.example/%zz", std::nullopt, Problem::missing},
        {"https://archive.example/%2", std::nullopt, Problem::missing},
        {"https://archive.example:port", std::nullopt, Problem::missing},
        {"http://[::1", std::nullopt, Problem::missing},
        // Plain http to another computer, or any other scheme.
        {"http://archive.example", std::nullopt, Problem::insecure},
        {"http://localhost.archive.example", std::nullopt, Problem::insecure},
        {"http://128.0.0.1", std::nullopt, Problem::insecure},
        {"http://10.0.0.1:8787", std::nullopt, Problem::insecure},
        {"http://127.0.0.1.archive.example", std::nullopt, Problem::insecure},
        {"http://127.0.0.1@archive.example", std::nullopt, Problem::insecure},
        {"http://localhost@archive.example", std::nullopt, Problem::insecure},
        {"http://127.0.0", std::nullopt, Problem::insecure},
        {"http://127.0.0.1.1", std::nullopt, Problem::insecure},
        {"http://127.0.0.256", std::nullopt, Problem::insecure},
        {"http://127.0.0.01", std::nullopt, Problem::insecure},
        {"http://0177.0.0.1", std::nullopt, Problem::insecure},
        {"http://2130706433", std::nullopt, Problem::insecure},
        {"http://[::ffff:7f00:1]", std::nullopt, Problem::insecure},
        {"http://[::2]", std::nullopt, Problem::insecure},
        {"HTTPS://archive.example", std::nullopt, Problem::insecure},
        {"http://LOCALHOST", std::nullopt, Problem::insecure},
        {"ftp://localhost", std::nullopt, Problem::insecure},
        {"archive.example", std::nullopt, Problem::insecure},
        {"localhost:8787", std::nullopt, Problem::insecure},
    };
    // For each case, all three functions must agree on whether the text is usable.
    for (const auto& c : cases) {
        const auto address = ServerAddress::projectsAddress(c.typed);
        if (c.address) {
            ASSERT_TRUE(address.ok()) << c.typed;
            EXPECT_EQ(address.value(), *c.address) << c.typed;
            // The upload server is the normalised text without the /v1/projects path.
            EXPECT_EQ(ServerAddress::uploadServer(c.typed), ServerAddress::normalize(c.typed))
                << c.typed;
            EXPECT_EQ(ServerAddress::serverProblem(c.typed), std::nullopt) << c.typed;
        } else {
            ASSERT_FALSE(address.ok()) << c.typed;
            EXPECT_EQ(address.error(), c.problem) << c.typed;
            // An unusable address gives no upload server, and serverProblem names the same problem
            // as projectsAddress.
            EXPECT_EQ(ServerAddress::uploadServer(c.typed), std::nullopt) << c.typed;
            EXPECT_EQ(ServerAddress::serverProblem(c.typed), c.problem) << c.typed;
        }
    }
}

// The status-line text tells where to add or fix the address; the connection-test text is shorter.
// The sync tests expect the same strings.
TEST(ServerAddressTest, ProblemsAreToldInWordsTheUserCanActOn) {
    EXPECT_EQ(ServerAddress::problemText(Problem::missing),
              "Add the server address in Settings to get your projects.");
    EXPECT_EQ(ServerAddress::problemText(Problem::insecure),
              "Use an https:// server address (http:// only for localhost).");
    EXPECT_EQ(ServerAddress::connectionTestText(Problem::missing),
              "Enter a valid server URL first.");
    EXPECT_EQ(ServerAddress::connectionTestText(Problem::insecure),
              "Use https:// (plain http:// is allowed for localhost only).");
}

}  // namespace
}  // namespace quorel
