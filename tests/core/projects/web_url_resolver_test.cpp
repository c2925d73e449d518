#include "core/projects/web_url_resolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorel {
namespace {

constexpr const char* kId = "0190a1b2-0000-7000-8000-000000000001";

TEST(WebURLResolverTest, DerivesTheDashboardFromTheServerUnlessOverridden) {
    const std::string fallback(WebURLResolver::defaultWebBase);
    const struct {
        std::string apiServer;
        std::string overrideWebURL;
        std::string webBase;
    } cases[] = {
        // "api." leaves the host; path, query, fragment and credentials never reach the link.
        {"https://api.example.com/v1/archive/", "", "https://example.com"},
        {"HTTPS://API.Example.COM:8443/x?y=1#z", "", "https://example.com:8443"},
        {"https://user:secret@api.example.com", "", "https://example.com"},
        {"  https://api.example.com/ \n", "", "https://example.com"},
        {"https://archive.example:8080/base", "", "https://archive.example:8080"},
        {"https://apis.example.com", "", "https://apis.example.com"},
        // A server on this computer: the dashboard's development port, when a port is given.
        {"http://localhost:8080", "", "http://localhost:3000"},
        {"http://127.0.0.1:8080/api", "", "http://127.0.0.1:3000"},
        {"http://LOCALHOST:3000", "", "http://localhost:3000"},
        {"http://localhost", "", "http://localhost"},
        {"http://localhost:/", "", "http://localhost"},
        {"http://[::1]:8080/api", "", "http://[::1]:3000"},
        {"http://[::1]", "", "http://[::1]"},
        {"https://[2001:db8::1]:8080", "", "https://[2001:db8::1]:8080"},
        // Nothing usable: the default dashboard.
        {"", "", fallback},
        {" \n\t", "", fallback},
        {"not a url", "", fallback},
        {"api.example.com", "", fallback},
        {"ftp://api.example.com", "", fallback},
        {"https://", "", fallback},
        {"https://api.", "", fallback},
        {"https://exa mple.com", "", fallback},
        {"https://example.com:99999", "", fallback},
        {"https://example.com:80a", "", fallback},
        {"https://[::1", "", fallback},
        {"https://%zz.example", "", fallback},
        {"https://example.com/a#b#c", "", fallback},
        {"https://b\xC3\xBCro.example", "", fallback},
        // The override wins when it is an address; blank or unusable ones are ignored.
        {"https://api.example.com", "https://dash.example.org/team/",
         "https://dash.example.org/team"},
        {"", " https://dash.example.org\n", "https://dash.example.org"},
        {"not a url", "http://dash.example.org", "http://dash.example.org"},
        {"https://api.example.com", "\xC2\xA0https://dash.example.org\xE2\x80\xA8",
         "https://dash.example.org"},
        {"https://api.example.com", "   \n", "https://example.com"},
        {"https://api.example.com", "dash.example.org", "https://example.com"},
        {"https://api.example.com", "mailto:someone@example.org", "https://example.com"},
        {"", "///", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("server \"" + c.apiServer + "\", override \"" + c.overrideWebURL + "\"");
        EXPECT_EQ(WebURLResolver::webBase(c.apiServer, c.overrideWebURL), c.webBase);
        EXPECT_EQ(WebURLResolver::settingsURL(c.apiServer, c.overrideWebURL),
                  c.webBase + "/settings");
        EXPECT_EQ(WebURLResolver::recordingURL(kId, c.apiServer, c.overrideWebURL),
                  c.webBase + "/archive/" + kId);
    }
}

TEST(WebURLResolverTest, TheDefaultServerLeadsToTheDefaultDashboard) {
    EXPECT_TRUE(WebURLResolver::defaultAPIServer.starts_with("https://"));
    EXPECT_EQ(WebURLResolver::webBase(WebURLResolver::defaultAPIServer, ""),
              WebURLResolver::defaultWebBase);
}

TEST(WebURLResolverTest, PagesAreAppendedToThePathAsComponents) {
    const struct {
        std::string id;
        std::string overrideWebURL;
        std::optional<std::string> recording;
    } cases[] = {
        {"", "https://dash.example", std::nullopt},
        {kId, "https://dash.example/team?org=7#top",
         std::string("https://dash.example/team/archive/") + kId + "?org=7#top"},
        // An id cannot leave its path component.
        {"../a/b?c#d e", "https://dash.example",
         "https://dash.example/archive/..%2Fa%2Fb%3Fc%23d%20e"},
        {"..", "https://dash.example", "https://dash.example/archive/%2E%2E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebURLResolver::recordingURL(c.id, "https://api.example.com", c.overrideWebURL),
                  c.recording)
            << c.id;
    }
    EXPECT_EQ(WebURLResolver::settingsURL("", "https://dash.example/team?org=7"),
              "https://dash.example/team/settings?org=7");
}

TEST(WebURLResolverTest, ServerLinksAreOpenedOnlyAsHttpAddresses) {
    const std::string page = std::string("/archive/") + kId + "?token=ab12";
    const struct {
        std::string link;
        std::string server;
        std::optional<std::string> url;
    } cases[] = {
        // A path goes on the server's origin: its user name and path prefix stay behind.
        {page, "https://127.0.0.1:8443", "https://127.0.0.1:8443" + page},
        {page, "https://user:pw@Archive.Example:8443/q/", "https://archive.example:8443" + page},
        {page, " http://[::1]:9000 ", "http://[::1]:9000" + page},
        {"/", "https://archive.example", "https://archive.example/"},
        // An absolute http(s) address may name another host.
        {"https://Pages.Example/r/1?t=2#x", "https://archive.example",
         "https://pages.example/r/1?t=2#x"},
        {"http://pages.example", "https://archive.example", "http://pages.example"},
        // Anything else is not opened.
        {"", "https://archive.example", std::nullopt},
        {"javascript:alert(1)", "https://archive.example", std::nullopt},
        {"JavaScript://%0Aalert(1)", "https://archive.example", std::nullopt},
        {"file:///etc/passwd", "https://archive.example", std::nullopt},
        {"ftp://archive.example/x", "https://archive.example", std::nullopt},
        {"data:text/html,<b>x</b>", "https://archive.example", std::nullopt},
        {"//evil.example/archive/x", "https://archive.example", std::nullopt},
        {"archive/x", "https://archive.example", std::nullopt},
        {"/archive/a b", "https://archive.example", std::nullopt},
        {"/archive/a\n", "https://archive.example", std::nullopt},
        {"/archive/\\evil.example", "https://archive.example", std::nullopt},
        {"/archive/%zz", "https://archive.example", std::nullopt},
        {"https://", "https://archive.example", std::nullopt},
        {" https://pages.example", "https://archive.example", std::nullopt},
        {"/" + std::string(4096, 'a'), "https://archive.example", std::nullopt},
        {page, "", std::nullopt},
        {page, "archive.example", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebURLResolver::serverLink(c.link, c.server), c.url)
            << "link \"" << c.link << "\", server \"" << c.server << "\"";
    }
}

}  // namespace
}  // namespace quorel
