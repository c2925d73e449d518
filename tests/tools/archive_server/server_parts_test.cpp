// The server's smaller parts: reading request targets, the command line, the API key, the
// project list, checksums and the fault sequence.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "archive_server/access_key.h"
#include "archive_server/body_framing.h"
#include "archive_server/content_digest.h"
#include "archive_server/fault_injector.h"
#include "archive_server/key_attempts.h"
#include "archive_server/project_list.h"
#include "archive_server/request_log.h"
#include "archive_server/request_route.h"
#include "archive_server/server_options.h"
#include "test_folder.h"

namespace quorel::archive_server {
namespace {

using Endpoint = RequestRoute::Endpoint;
using Kind = FaultInjector::Kind;

// Each row pairs a header list with the framing BodyFraming::of should report, and shows the rules
// it keeps: header names match in any letter case, the Content-Length value is trimmed of spaces,
// and a 19-digit length is accepted while a 20-digit one is refused even though it would fit in 64
// bits. Conflicting or repeated framing headers, and any Transfer-Encoding other than a single
// chunked, are reported as problems rather than picking one.
TEST(BodyFramingTest, OnlyOneUnambiguousFramingIsUsable) {
    using Kind = BodyFraming::Kind;
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        Kind kind;
        std::uint64_t length;
        std::string problem;  // a part of it; empty when usable
    };
    // Rows with a non-empty problem still give a kind and length, but the loop never compares
    // those two for them.
    const std::vector<Case> cases = {
        {{}, Kind::none, 0, ""},
        {{{"Host", "x"}}, Kind::none, 0, ""},
        {{{"Content-Length", "0"}}, Kind::length, 0, ""},
        {{{"content-length", " 1234 "}}, Kind::length, 1234, ""},
        {{{"Content-Length", "9999999999999999999"}}, Kind::length, 9999999999999999999ull, ""},
        {{{"Transfer-Encoding", "Chunked"}}, Kind::chunked, 0, ""},
        {{{"Content-Length", "12a"}}, Kind::none, 0, "one decimal number"},
        {{{"Content-Length", "-1"}}, Kind::none, 0, "one decimal number"},
        {{{"Content-Length", ""}}, Kind::none, 0, "one decimal number"},
        {{{"Content-Length", "5, 5"}}, Kind::none, 0, "one decimal number"},
        {{{"Content-Length", "10000000000000000000"}}, Kind::none, 0, "one decimal number"},
        {{{"Content-Length", "5"}, {"CONTENT-LENGTH", "5"}}, Kind::none, 0, "more than one"},
        {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, Kind::none, 0, "together"},
        {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         Kind::none,
         0,
         "only Transfer-Encoding"},
        {{{"Transfer-Encoding", "identity"}}, Kind::none, 0, "only Transfer-Encoding"},
    };
    for (const auto& c : cases) {
        const BodyFraming framing = BodyFraming::of(c.headers);
        const std::string what = ::testing::PrintToString(c.headers);
        // Usability must agree exactly with whether a problem is expected; printing the framing's
        // own problem text shows why an unexpected refusal happened.
        EXPECT_EQ(framing.usable(), c.problem.empty()) << what << ": " << framing.problem;
        if (!c.problem.empty()) {
            // Only a fragment of the message is matched, so the wording around it can change
            // without breaking the row.
            EXPECT_NE(framing.problem.find(c.problem), std::string::npos) << what;
            // An unusable framing is not checked further, because its kind and length carry no
            // meaning the server may rely on.
            continue;
        }
        EXPECT_EQ(framing.kind, c.kind) << what;
        EXPECT_EQ(framing.length, c.length) << what;
    }
}

// The target is cut at literal slashes first and each piece is percent-decoded afterwards, so an
// encoded slash or dot lands inside one id and can never make a new path step. For example,
// "..%2Fx" becomes the single id "../x" on the recording endpoint, while a literal "../x" gives an
// unknown shape. A query after '?' is dropped, a bad escape such as "%zz" is kept as written, and
// path matching is case-sensitive.
TEST(RequestRouteTest, TargetsAreSplitBeforeDecoding) {
    struct Case {
        std::string target;
        Endpoint endpoint;
        // The id is nullopt when the shape has no id position at all, and an empty string when the
        // position exists but is empty, as the trailing-slash recording row shows.
        std::optional<std::string> id;
        std::string kind, sequence;
    };
    const std::vector<Case> cases = {
        {"/v1/projects", Endpoint::projects, std::nullopt, "", ""},
        {"/v1/projects?x=1", Endpoint::projects, std::nullopt, "", ""},
        {"/v1/archive/recordings", Endpoint::recordings, std::nullopt, "", ""},
        {"/v1/archive/recordings/abc-1", Endpoint::recording, "abc-1", "", ""},
        {"/v1/archive/recordings/abc/tracks/system/segments/12", Endpoint::segment, "abc", "system",
         "12"},
        {"/v1/archive/recordings/abc/tracks/m%69xed/segments/0", Endpoint::segment, "abc", "mixed",
         "0"},
        // Encoded slashes and dots stay inside their component.
        {"/v1/archive/recordings/..%2Fx", Endpoint::recording, "../x", "", ""},
        {"/v1/archive/recordings/a%2Fb", Endpoint::recording, "a/b", "", ""},
        {"/v1/archive/recordings/%2e%2e", Endpoint::recording, "..", "", ""},
        {"/v1/archive/recordings/bad%zz", Endpoint::recording, "bad%zz", "", ""},
        {"/v1/archive/recordings/", Endpoint::recording, "", "", ""},
        // Unknown shapes keep the id for checking.
        {"/v1/archive/recordings/../x", Endpoint::unknown, "..", "", ""},
        {"/v1/archive/recordings/a/b", Endpoint::unknown, "a", "", ""},
        {"/v1/archive/recordings/abc/tracks/system/segments", Endpoint::unknown, "abc", "", ""},
        {"/v1/projects/", Endpoint::unknown, std::nullopt, "", ""},
        {"/v1/Projects", Endpoint::unknown, std::nullopt, "", ""},
        {"/", Endpoint::unknown, std::nullopt, "", ""},
        {"", Endpoint::unknown, std::nullopt, "", ""},
        {"v1/projects", Endpoint::unknown, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        // Each field is compared on its own so a failure names which part of the split went wrong.
        const auto route = RequestRoute::parse(c.target);
        EXPECT_EQ(route.endpoint, c.endpoint) << c.target;
        EXPECT_EQ(route.recordingId, c.id) << c.target;
        EXPECT_EQ(route.kind, c.kind) << c.target;
        EXPECT_EQ(route.sequence, c.sequence) << c.target;
    }
}

// Every target starting with "/archive" (with or without a slash after it) is flagged as web, even
// when its shape is unknown. An audio path ends in ".m4a", which is removed after decoding, so
// "0%2em4a" yields sequence "0". The sequence is not held to digits here: "..%2F000000.m4a" still
// parses with sequence "../000000", so any digit check must happen after parsing.
TEST(RequestRouteTest, PagePathsAreUnderArchive) {
    struct Case {
        std::string target;
        Endpoint endpoint;
        std::optional<std::string> id;
        std::string kind, sequence;
    };
    const std::vector<Case> cases = {
        {"/archive/abc-1", Endpoint::page, "abc-1", "", ""},
        {"/archive/abc-1?token=x", Endpoint::page, "abc-1", "", ""},
        {"/archive/abc/system/12.m4a", Endpoint::pageAudio, "abc", "system", "12"},
        {"/archive/abc/m%69crophone/0%2em4a", Endpoint::pageAudio, "abc", "microphone", "0"},
        // Encoded slashes and dots stay inside their component.
        {"/archive/..%2Fx/system/0.m4a", Endpoint::pageAudio, "../x", "system", "0"},
        {"/archive/abc/..%2F..%2Fx/0.m4a", Endpoint::pageAudio, "abc", "../../x", "0"},
        {"/archive/abc/system/..%2F000000.m4a", Endpoint::pageAudio, "abc", "system", "../000000"},
        {"/archive/", Endpoint::page, "", "", ""},
        {"/archive", Endpoint::unknown, std::nullopt, "", ""},
        {"/archive/abc/", Endpoint::unknown, "abc", "", ""},
        {"/archive/abc/../def", Endpoint::unknown, "abc", "", ""},
        {"/archive/abc/system/000000.json", Endpoint::unknown, "abc", "", ""},
        {"/archive/abc/page-token", Endpoint::unknown, "abc", "", ""},
        {"/archive/abc/system/0.m4a/x", Endpoint::unknown, "abc", "", ""},
    };
    for (const auto& c : cases) {
        const auto route = RequestRoute::parse(c.target);
        // The web flag is checked first because even unknown shapes under the page prefix must
        // keep it.
        EXPECT_TRUE(route.web) << c.target;
        EXPECT_EQ(route.endpoint, c.endpoint) << c.target;
        EXPECT_EQ(route.recordingId, c.id) << c.target;
        EXPECT_EQ(route.kind, c.kind) << c.target;
        EXPECT_EQ(route.sequence, c.sequence) << c.target;
    }
    // The prefix must match exactly and in case: an API path, a longer first word, a capitalised
    // word, the root and an empty target are never web.
    for (const char* target :
         {"/v1/archive/recordings/abc", "/archivex/abc", "/Archive/abc", "/", ""}) {
        EXPECT_FALSE(RequestRoute::parse(target).web) << target;
    }
}

// Methods depend on the endpoint alone: a segment takes PUT but not GET, a page takes GET, HEAD
// and POST, and its audio only GET and HEAD. allowHeader joins the list with ", " and includes
// HEAD where the list has it; an unknown route has no methods and an empty header.
TEST(RequestRouteTest, MethodsPerEndpoint) {
    EXPECT_TRUE(RequestRoute::parse("/v1/projects").allows("GET"));
    EXPECT_FALSE(RequestRoute::parse("/v1/projects").allows("PUT"));
    EXPECT_TRUE(RequestRoute::parse("/v1/archive/recordings/a").allows("PUT"));
    EXPECT_TRUE(RequestRoute::parse("/v1/archive/recordings/a").allows("GET"));
    EXPECT_FALSE(RequestRoute::parse("/v1/archive/recordings/a").allows("DELETE"));
    EXPECT_TRUE(
        RequestRoute::parse("/v1/archive/recordings/a/tracks/system/segments/1").allows("PUT"));
    EXPECT_FALSE(
        RequestRoute::parse("/v1/archive/recordings/a/tracks/system/segments/1").allows("GET"));
    EXPECT_TRUE(RequestRoute::parse("/nothing").methods().empty());
    EXPECT_EQ(RequestRoute::parse("/archive/a").methods(),
              (std::vector<std::string>{"GET", "HEAD", "POST"}));
    EXPECT_EQ(RequestRoute::parse("/archive/a/system/0.m4a").methods(),
              (std::vector<std::string>{"GET", "HEAD"}));
    EXPECT_EQ(RequestRoute::parse("/v1/archive/recordings/a").allowHeader(), "GET, HEAD, PUT");
    EXPECT_EQ(RequestRoute::parse("/nothing").allowHeader(), "");
}

// decimal accepts ASCII digits only, leading zeros allowed, with no sign, space, point, exponent
// or hex prefix. Length is capped by digit count, not by 64-bit range: 18 nines pass while the
// 19-digit ten to the eighteenth is refused, far below the 64-bit maximum. This cap is tighter
// than the 19 digits a Content-Length may have.
TEST(RequestRouteTest, DecimalsAreDigitsOnly) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"999999999999999999", 999999999999999999ull},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {" 1", std::nullopt},
        {"0x10", std::nullopt},
        {"1000000000000000000", std::nullopt},  // 19 digits
    };
    // Structured binding lets one row give both the input and the expected optional, nullopt
    // meaning refused.
    for (const auto& [text, value] : cases) EXPECT_EQ(RequestRoute::decimal(text), value) << text;
}

TEST(ServerOptionsTest, ArgumentsAreRead) {
    // Options are taken both as "--name value" and "--name=value"; the listen address strips IPv6
    // brackets and allows port 0, the fault list maps "429" to rateLimit, and the seed takes the
    // full unsigned 64-bit maximum.
    const auto parsed = ServerOptions::parse({"--storage",
                                              "/srv/archive",
                                              "--listen=[::1]:0",
                                              "--key-file",
                                              "k",
                                              "--cert",
                                              "c.pem",
                                              "--cert-key=k.pem",
                                              "--projects",
                                              "p.json",
                                              "--log",
                                              "-",
                                              "--max-body",
                                              "1024",
                                              "--fault-rate",
                                              "0.25",
                                              "--faults",
                                              "drop,429",
                                              "--slow-ms",
                                              "150",
                                              "--seed",
                                              "18446744073709551615",
                                              "--web-port",
                                              "3000",
                                              "--header-timeout",
                                              "4",
                                              "--idle-timeout=30"});
    // ASSERT rather than EXPECT stops before reading options from a failed parse, and the parse
    // error is printed to show why.
    ASSERT_EQ(parsed.action, ServerOptions::Action::run) << parsed.error;
    const ServerOptions& o = parsed.options;
    EXPECT_EQ(o.storage, "/srv/archive");
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.keyFile, std::filesystem::path("k"));
    EXPECT_EQ(o.certFile, std::filesystem::path("c.pem"));
    EXPECT_EQ(o.certKeyFile, std::filesystem::path("k.pem"));
    EXPECT_EQ(o.projectsFile, std::filesystem::path("p.json"));
    EXPECT_EQ(o.logFile, std::filesystem::path("-"));
    EXPECT_EQ(o.maxBodyBytes, 1024u);
    EXPECT_EQ(o.faultRate, 0.25);
    EXPECT_EQ(o.faults, (std::vector<Kind>{Kind::drop, Kind::rateLimit}));
    EXPECT_EQ(o.slowMs, 150u);
    EXPECT_EQ(o.seed, 18446744073709551615ull);
    EXPECT_EQ(o.webPort, 3000);
    EXPECT_EQ(o.headerTimeoutSeconds, 4u);
    EXPECT_EQ(o.idleTimeoutSeconds, 30u);
}

TEST(ServerOptionsTest, Defaults) {
    // Only the storage directory is required; every other option has a default or stays absent.
    const auto parsed = ServerOptions::parse({"--storage", "s"});
    ASSERT_EQ(parsed.action, ServerOptions::Action::run) << parsed.error;
    EXPECT_EQ(parsed.options.host, "127.0.0.1");
    EXPECT_EQ(parsed.options.port, 8787);
    // 64u << 20 is 67108864 bytes, a 64 MiB body limit.
    EXPECT_EQ(parsed.options.maxBodyBytes, 64u << 20);
    EXPECT_EQ(parsed.options.faultRate, 0.0);
    // With no --faults, all kinds are enabled, though the zero rate keeps any of them from firing.
    EXPECT_EQ(parsed.options.faults, FaultInjector::allKinds());
    EXPECT_EQ(parsed.options.slowMs, 2000u);
    // Seed, certificate and web port are optionals, so "not given" stays distinguishable from any
    // value.
    EXPECT_FALSE(parsed.options.seed.has_value());
    EXPECT_FALSE(parsed.options.certFile.has_value());
    EXPECT_FALSE(parsed.options.webPort.has_value());
    EXPECT_EQ(parsed.options.headerTimeoutSeconds, 10u);
    EXPECT_EQ(parsed.options.idleTimeoutSeconds, 15u);
}

// --help or -h wins even beside otherwise valid arguments, and the usage text must name every
// option, the page path form and the key's environment variable, so adding an option without
// documenting it fails here.
TEST(ServerOptionsTest, HelpWinsAndUsageNamesEveryOption) {
    EXPECT_EQ(ServerOptions::parse({"--storage", "s", "--help"}).action,
              ServerOptions::Action::help);
    EXPECT_EQ(ServerOptions::parse({"-h"}).action, ServerOptions::Action::help);
    for (const char* option :
         {"--storage", "--listen", "--key-file", "--cert", "--cert-key", "--projects", "--log",
          "--max-body", "--fault-rate", "--faults", "--slow-ms", "--seed", "--web-port",
          "--header-timeout", "--idle-timeout", "/archive/ID", "QUOREL_ARCHIVE_KEY"}) {
        EXPECT_NE(ServerOptions::usage().find(option), std::string::npos) << option;
    }
}

// Each row must give a usage error whose text contains the phrase. The listen rows refuse a bare
// port, a port above 65535, an empty host, an unbracketed IPv6 address and a bracket with no colon
// after it. The fault rate must lie from 0 to 1 with nothing after the number, and the timeouts
// refuse 0, 3601 and fractions. The seed refuses 2^64, one past the largest value accepted above.
TEST(ServerOptionsTest, BadArgumentsAreExplained) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--storage DIR is required"},
        {{"--listen", "127.0.0.1:0"}, "--storage DIR is required"},
        {{"--storage"}, "--storage needs a value"},
        {{"--storage="}, "--storage needs a value"},
        {{"--storage", "s", "--storage", "t"}, "--storage is given more than once"},
        {{"--storage", "s", "--key", "secret"}, "--key is not accepted"},
        {{"--storage", "s", "--key=secret"}, "--key is not accepted"},
        {{"--storage", "s", "--port", "1"}, "unknown option --port"},
        {{"--storage", "s", "extra"}, "unexpected argument \"extra\""},
        {{"--storage", "s", "--listen", "8080"}, "--listen must be HOST:PORT"},
        {{"--storage", "s", "--listen", "localhost:65536"}, "--listen must be HOST:PORT"},
        {{"--storage", "s", "--listen", ":80"}, "--listen must be HOST:PORT"},
        {{"--storage", "s", "--listen", "::1:80"}, "--listen must be HOST:PORT"},
        {{"--storage", "s", "--listen", "[::1]80"}, "--listen must be HOST:PORT"},
        {{"--storage", "s", "--cert", "c.pem"}, "--cert FILE and --cert-key FILE go together"},
        {{"--storage", "s", "--cert-key", "k.pem"}, "--cert FILE and --cert-key FILE go together"},
        {{"--storage", "s", "--max-body", "0"}, "--max-body must be a positive number"},
        {{"--storage", "s", "--max-body", "1k"}, "--max-body must be a positive number"},
        {{"--storage", "s", "--fault-rate", "1.5"}, "--fault-rate must be a number from 0 to 1"},
        {{"--storage", "s", "--fault-rate", "-0.1"}, "--fault-rate must be a number from 0 to 1"},
        {{"--storage", "s", "--fault-rate", "nan"}, "--fault-rate must be a number from 0 to 1"},
        {{"--storage", "s", "--fault-rate", "0.5x"}, "--fault-rate must be a number from 0 to 1"},
        {{"--storage", "s", "--faults", "5xx,boom"}, "--faults: unknown fault \"boom\""},
        {{"--storage", "s", "--faults", "5xx,"}, "--faults: unknown fault \"\""},
        {{"--storage", "s", "--slow-ms", "600001"}, "--slow-ms must be a whole number"},
        {{"--storage", "s", "--web-port", "65536"}, "--web-port must be a port number"},
        {{"--storage", "s", "--web-port", "3000x"}, "--web-port must be a port number"},
        {{"--storage", "s", "--seed", "-1"}, "--seed must be a non-negative whole number"},
        {{"--storage", "s", "--header-timeout", "0"}, "--header-timeout must be a whole number"},
        {{"--storage", "s", "--header-timeout", "3601"}, "--header-timeout must be a whole number"},
        {{"--storage", "s", "--idle-timeout", "1.5"}, "--idle-timeout must be a whole number"},
        {{"--storage", "s", "--seed", "18446744073709551616"},
         "--seed must be a non-negative whole number"},
    };
    // Every row is run even after a failure so all bad inputs are reported at once.
    for (const auto& [arguments, message] : cases) {
        const auto parsed = ServerOptions::parse(arguments);
        EXPECT_EQ(parsed.action, ServerOptions::Action::usageError)
            << ::testing::PrintToString(arguments);
        EXPECT_NE(parsed.error.find(message), std::string::npos)
            << ::testing::PrintToString(arguments) << " -> " << parsed.error;
        // No error may quote an argument value, so a key passed to the refused --key option never
        // reaches the output.
        EXPECT_EQ(parsed.error.find("secret"), std::string::npos)
            << "the key was echoed: " << parsed.error;
    }
}

// The key is trimmed when read from text. The scheme word matches in any case and may be followed
// by several spaces and trailing spaces, but the key itself must match exactly in case and length.
// An absent or empty header counts as missing, kept apart from a wrong key, a wrong scheme or a
// scheme with no space before the key.
TEST(AccessKeyTest, OnlyTheBearerKeyIsAccepted) {
    const AccessKey key = AccessKey::fromText("  s3cret-KEY_1\n");
    using Check = AccessKey::Check;
    const std::vector<std::pair<std::optional<std::string>, Check>> cases = {
        {std::nullopt, Check::missing},
        {"", Check::missing},
        {"Bearer s3cret-KEY_1", Check::accepted},
        {"bearer s3cret-KEY_1", Check::accepted},
        {"Bearer   s3cret-KEY_1  ", Check::accepted},
        {"Bearer s3cret-key_1", Check::refused},
        {"Bearer s3cret-KEY_", Check::refused},
        {"Bearer s3cret-KEY_12", Check::refused},
        {"Bearer", Check::refused},
        {"Bearer ", Check::refused},
        {"Basic s3cret-KEY_1", Check::refused},
        {"s3cret-KEY_1", Check::refused},
        {"Bearers3cret-KEY_1", Check::refused},
    };
    for (const auto& [header, expected] : cases) {
        // value_or labels the absent-header row in failure output.
        EXPECT_EQ(key.check(header), expected) << header.value_or("(absent)");
    }
}

// matches compares a key typed into a form after trimming surrounding whitespace, exactly and
// case-sensitively, and does not accept the Bearer prefix.
TEST(AccessKeyTest, AKeyTypedIntoAFormIsComparedTrimmed) {
    const AccessKey key = AccessKey::fromText("s3cret-KEY_1");
    for (const char* typed : {"s3cret-KEY_1", " s3cret-KEY_1\n"})
        EXPECT_TRUE(key.matches(typed)) << typed;
    for (const char* typed :
         {"", "s3cret-KEY_", "S3CRET-KEY_1", "Bearer s3cret-KEY_1", "s3cret-KEY_1x"}) {
        EXPECT_FALSE(key.matches(typed)) << typed;
    }
}

TEST(AccessKeyTest, KeysMustBeVisibleText) {
    // fromText refuses empty or whitespace-only text, whitespace inside the key, bytes outside
    // ASCII and keys that are too short: a seven-character key is refused while the nine-character
    // key read from a file below is accepted.
    for (const char* bad : {"", "  \n", "two words", "tab\tkey", "caf\xC3\xA9", "k", "seven-7"}) {
        EXPECT_THROW(AccessKey::fromText(bad), std::invalid_argument) << bad;
    }
    // 4096 characters is the longest accepted key; one more throws.
    EXPECT_THROW(AccessKey::fromText(std::string(4097, 'k')), std::invalid_argument);
    EXPECT_NO_THROW(AccessKey::fromText(std::string(4096, 'k')));

    quorel::testing::TestFolder folder;
    // The file's CRLF ending is stripped before the key is used.
    quorel::testing::writeFile(folder / "key", "from-file\r\n");
    EXPECT_EQ(AccessKey::fromFile(folder / "key").check("Bearer from-file"),
              AccessKey::Check::accepted);
    // File problems, whether the file is missing or holds only a newline, surface as
    // runtime_error, not the invalid_argument that bad text gives.
    EXPECT_THROW(AccessKey::fromFile(folder / "missing"), std::runtime_error);
    quorel::testing::writeFile(folder / "empty", "\n");
    EXPECT_THROW(AccessKey::fromFile(folder / "empty"), std::runtime_error);
}

// KeyAttempts(3, 60s) allows three refusals per address in a period that starts at the first
// refusal. The period lasts 60 s from there, so asking one second later gives 59 s left, and with
// 500 ms left the answer is 1 s, so the remainder rounds up to whole seconds. Once the period ends
// the count restarts: a refusal at 61 s opens a new period, so asking at 62 s again gives 59 s.
TEST(KeyAttemptsTest, AnAddressIsShutOutForTheRestOfItsPeriodPastTheAllowance) {
    using namespace std::chrono_literals;
    KeyAttempts attempts(3, 60s);
    const auto start = KeyAttempts::Clock::now();
    std::vector<bool> shutsOut;
    for (int i = 0; i < 5; ++i) {
        // shutOut is asked before each refusal is recorded, so rounds 0 to 2 see no shut-out and
        // rounds 3 and 4 see the one the third refusal caused.
        EXPECT_EQ(attempts.shutOut("192.0.2.1", start + 1s), i < 3 ? 0s : 59s) << i;
        // All refusals are recorded at the period start, so the shut-out seen at one second later
        // is measured from that start.
        shutsOut.push_back(attempts.refused("192.0.2.1", start));
    }
    // The third refusal shuts the address out, and only it says so (one log line a period).
    EXPECT_EQ(shutsOut, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(attempts.shutOut("192.0.2.1", start + 1s), 59s);
    EXPECT_EQ(attempts.shutOut("192.0.2.1", start + 59500ms), 1s);
    EXPECT_EQ(attempts.shutOut("192.0.2.2", start + 1s), 0s) << "another address is not";
    // A new period starts afresh.
    EXPECT_EQ(attempts.shutOut("192.0.2.1", start + 60s), 0s);
    // This refusal opens the new period and is the first in it, so it cannot trigger a shut-out.
    EXPECT_FALSE(attempts.refused("192.0.2.1", start + 61s));
    EXPECT_EQ(attempts.shutOut("192.0.2.1", start + 61s), 0s);
    // Three more refusals at 62 s make four in the period that began at 61 s, so 59 s remain.
    for (int i = 0; i < 3; ++i) attempts.refused("192.0.2.1", start + 62s);
    EXPECT_EQ(attempts.shutOut("192.0.2.1", start + 62s), 59s);
}

// A path of 10,000 bytes outside visible ASCII would take three times that as %XX; each line is
// cut instead, and the file is rotated at its size limit, keeping one older file.
TEST(RequestLogTest, LinesAndFilesAreBounded) {
    quorel::testing::TestFolder folder;
    const auto file = folder / "server.log";
    {
        // The 8192-byte limit applies to each file; reaching it rotates the current file to the
        // ".1" name.
        const auto log = RequestLog::open(file, 8192);
        for (int i = 0; i < 200; ++i) {
            // Each request carries 100 non-ASCII bytes in one field and a path of 10,000 control
            // bytes, which escaping would turn into about 30,000 bytes per line before cutting.
            log->request({"127.0.0.1", std::string(100, '\xFF'),
                          "/archive/" + std::string(10000, '\x01') + std::to_string(i), "404", 0,
                          10, ""});
        }
        // A note written last, after all the requests, checks that plain notes are bounded too and
        // land in the newest file.
        log->note("last " + std::string(10000, 'n'));
    }
    const std::string current = quorel::testing::readFile(file);
    const std::string older = quorel::testing::readFile(folder / "server.log.1");
    // The older file is over half the limit, so rotation happened with a nearly full file rather
    // than a nearly empty one.
    EXPECT_LE(current.size(), 8192u);
    EXPECT_GT(older.size(), 4096u);
    EXPECT_LE(older.size(), 8192u);
    // Only one older file is kept, so no ".2" file may appear however many times the log rotated.
    EXPECT_FALSE(std::filesystem::exists(folder / "server.log.2"));
    std::size_t lines = 0;
    for (const std::string& text : {older, current}) {
        std::size_t start = 0;
        // Each complete line is measured between newlines; the length excludes the newline itself.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            EXPECT_LE(end - start, RequestLog::maxLineBytes) << text.substr(start, 80);
            ++lines;
        }
        // After the last newline nothing may remain, so a cut line always keeps its ending.
        EXPECT_EQ(start, text.size()) << "a line without its end";
    }
    // Uncut lines of about 30,000 bytes could not fit in an 8192-byte file at all, so more than
    // ten lines shows each was cut.
    EXPECT_GT(lines, 10u);
    EXPECT_NE(current.find("last nnn"), std::string::npos) << "the newest line is in the file";
    // The status and byte counts follow the path on the line, so the cut must shorten the path and
    // keep the text after it.
    EXPECT_NE(current.find(" 404 in=0 out=10"), std::string::npos)
        << "a cut path leaves the status readable";
}

TEST(ProjectListTest, ListsAreCheckedAndServedInOneShape) {
    // Projects have a string id, a string name, a list of string voice aliases and an optional
    // update time.
    const std::string project =
        R"({"id":"p1","name":"Atlas","voiceAliases":["atlasas"],"updatedAt":"2026-03-01T10:00:00.250Z"})";
    // An empty list still serves the object form with an empty array.
    EXPECT_EQ(ProjectList().body(), R"({"projects":[]})");
    EXPECT_EQ(ProjectList().size(), 0u);
    // Both a bare array and an object holding "projects" (with other keys ignored) are accepted,
    // and the body is always the object form; comparing parsed JSON lets key order and spacing
    // differ.
    for (const std::string& text :
         {"[" + project + "]", R"({"projects":[)" + project + R"(],"other":1})"}) {
        const auto list = ProjectList::fromJson(text);
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(list.body()),
                  nlohmann::json::parse(R"({"projects":[)" + project + "]}"));
    }
    // Each bad list must throw with a message naming the fault; project positions count from 0, as
    // the second project of the last row is reported as project 1.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"{", "not valid JSON"},
        {R"({"items":[]})", "no \"projects\" key"},
        {R"({"projects":{}})", "must be a JSON list"},
        {R"([1])", "project 0 is not an object"},
        {R"([{"name":"A","voiceAliases":[]}])", "needs a string \"id\""},
        {R"([{"id":"p","voiceAliases":[]}])", "needs a string \"name\""},
        {R"([{"id":"p","name":"A"}])", "needs a list \"voiceAliases\""},
        {R"([{"id":"p","name":"A","voiceAliases":[3]}])", "voice alias that is not a string"},
        {R"([{"id":"p","name":"A","voiceAliases":[],"updatedAt":"yesterday"}])",
         "not an ISO 8601 date-time"},
        {R"([{"id":"p","name":"A","voiceAliases":[]},{"id":"q","name":"B","voiceAliases":[],"updatedAt":"2026-03-01"}])",
         "project 1 has an \"updatedAt\""},
    };
    for (const auto& [text, message] : bad) {
        try {
            // A list that parses without throwing is itself a failure, and only runtime_error is
            // caught, so any other exception fails the run.
            ProjectList::fromJson(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
                << text << " -> " << error.what();
        }
    }
}

// The update time needs a 'T' separator, two-digit fields and a zone of 'Z' or a colon-separated
// offset; a fraction needs at least one digit. The date must exist, leap years included, hours run
// to 23, minutes and seconds to 59, and offsets stay under 24 hours and 60 minutes. After applying
// the offset the UTC instant must keep a four-digit year, so the latest row at -12:00 runs past
// year 9999 while the one at -11:00 lands just inside it, and +00:01 on the earliest instant falls
// before year 0.
TEST(ProjectListTest, UpdatedAtMustBeAnInternetDateTime) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2026-03-01T10:00:00Z", true},
        {"2026-03-01T10:00:00.5Z", true},
        {"2026-03-01T10:00:00.123456Z", true},
        {"2026-03-01T10:00:00+02:00", true},
        {"2026-03-01T10:00:00.250-05:30", true},
        {"2026-03-01T10:00:00", false},
        {"2026-03-01T10:00:00.Z", false},
        {"2026-03-01 10:00:00Z", false},
        {"2026-03-01T10:00:00+0200", false},
        {"2026-03-01T10:00:00Zjunk", false},
        {"2026-3-01T10:00:00Z", false},
        {"", false},
        // Calendar dates, times of day and offsets that do not exist.
        {"2026-02-29T10:00:00Z", false},
        {"2028-02-29T10:00:00Z", true},
        {"2026-13-01T10:00:00Z", false},
        {"2026-03-00T10:00:00Z", false},
        {"2026-03-01T24:00:00Z", false},
        {"2026-03-01T10:60:00Z", false},
        {"2026-03-01T10:00:60Z", false},
        {"2026-03-01T10:00:00+24:00", false},
        {"2026-03-01T10:00:00-05:60", false},
        // Only four-digit years in UTC: an offset must not carry the date out of them.
        {"9999-12-31T23:59:59.999999Z", true},
        {"9999-12-31T12:59:59-11:00", true},
        {"9999-12-31T23:59:59-12:00", false},
        {"0000-01-01T00:00:00Z", true},
        {"0000-01-01T00:00:00.5+00:01", false},
    };
    for (const auto& [date, valid] : cases) {
        // Each date is placed in a one-project list so fromJson's own validation is what decides.
        const std::string list =
            R"([{"id":"p","name":"A","voiceAliases":[],"updatedAt":")" + date + R"("}])";
        if (valid) {
            EXPECT_NO_THROW(ProjectList::fromJson(list)) << date;
        } else {
            EXPECT_THROW(ProjectList::fromJson(list), std::runtime_error) << date;
        }
    }
}

TEST(ContentDigestTest, KnownDigestsAndTheirForm) {
    // The expected values are the fixed SHA-256 digests of the empty string and of "abc", in
    // lower-case hex.
    EXPECT_EQ(ContentDigest::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ContentDigest::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(ContentDigest::isSha256Hex(ContentDigest::sha256Hex("x")));
    // isSha256Hex accepts exactly 64 hex digits in either case and refuses 63, 65 or any non-hex
    // character.
    EXPECT_TRUE(ContentDigest::isSha256Hex(std::string(64, 'F')));
    EXPECT_FALSE(ContentDigest::isSha256Hex(std::string(63, 'a')));
    EXPECT_FALSE(ContentDigest::isSha256Hex(std::string(65, 'a')));
    EXPECT_FALSE(ContentDigest::isSha256Hex(std::string(63, 'a') + "g"));
}

// Draws are taken in order and empty results are kept, so sequences can be compared position by
// position.
std::vector<std::optional<FaultInjector::Fault>> draws(FaultInjector& injector, int count) {
    std::vector<std::optional<FaultInjector::Fault>> result;
    for (int i = 0; i < count; ++i) result.push_back(injector.next());
    return result;
}

// Each draw becomes "kind/status" or "-" followed by a space, so comparing two strings compares
// kind, status and position together.
std::string describe(const std::vector<std::optional<FaultInjector::Fault>>& faults) {
    std::string text;
    for (const auto& fault : faults) {
        text += fault ? std::string(FaultInjector::kindName(fault->kind)) + "/" +
                            std::to_string(fault->status)
                      : "-";
        text += ' ';
    }
    return text;
}

TEST(FaultInjectorTest, TheSameSeedGivesTheSameSequence) {
    // c differs from a only by one in the seed, which must be enough to change the 200 draws.
    FaultInjector a(0.4, FaultInjector::allKinds(), 1234), b(0.4, FaultInjector::allKinds(), 1234),
        c(0.4, FaultInjector::allKinds(), 1235);
    const auto first = describe(draws(a, 200));
    EXPECT_EQ(first, describe(draws(b, 200)));
    EXPECT_NE(first, describe(draws(c, 200)));
}

TEST(FaultInjectorTest, RateAndKindsShapeTheSequence) {
    // A zero rate never faults across 1000 draws.
    FaultInjector never(0.0, FaultInjector::allKinds(), 1);
    for (const auto& fault : draws(never, 1000)) EXPECT_FALSE(fault.has_value());

    // A rate of 1 faults on every draw and uses only the listed kinds.
    FaultInjector always(1.0, {Kind::serverError, Kind::rateLimit}, 2);
    std::map<int, int> statuses;
    for (const auto& fault : draws(always, 3000)) {
        ASSERT_TRUE(fault.has_value());
        ASSERT_TRUE(fault->kind == Kind::serverError || fault->kind == Kind::rateLimit);
        ++statuses[fault->status];
    }
    // serverError spreads over three statuses and rateLimit has one, and each of the four must
    // appear more than 300 times in 3000 draws.
    EXPECT_EQ(statuses.size(), 4u);  // 429, 500, 502, 503
    for (const int status : {429, 500, 502, 503}) EXPECT_GT(statuses[status], 300) << status;

    // About a quarter of 20000 requests, each kind about equally often.
    FaultInjector quarter(0.25, FaultInjector::allKinds(), 3);
    std::map<Kind, int> kinds;
    int faulted = 0;
    for (const auto& fault : draws(quarter, 20000)) {
        if (!fault) continue;
        ++faulted;
        ++kinds[fault->kind];
    }
    EXPECT_NEAR(faulted, 5000, 300);
    for (const Kind kind : FaultInjector::allKinds())
        EXPECT_NEAR(kinds[kind], 1250, 150) << FaultInjector::kindName(kind);
}

TEST(FaultInjectorTest, KindListsRoundTrip) {
    std::string error;
    // Names map in order "5xx", "429", "drop", "slow", the same order allKinds gives.
    EXPECT_EQ(FaultInjector::parseKinds("5xx,429,drop,slow", &error), FaultInjector::allKinds());
    // A repeated name yields the kind only once.
    EXPECT_EQ(FaultInjector::parseKinds("slow,slow", &error), std::vector<Kind>{Kind::slow});
    // kindList writes names back in the form parseKinds reads, so the two round-trip.
    EXPECT_EQ(FaultInjector::kindList(FaultInjector::allKinds()), "5xx,429,drop,slow");
    // A status number such as "500" is not a kind name; the error quotes the refused item.
    EXPECT_FALSE(FaultInjector::parseKinds("500", &error).has_value());
    EXPECT_NE(error.find("\"500\""), std::string::npos);
}

}  // namespace
}  // namespace quorel::archive_server
