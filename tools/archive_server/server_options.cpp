/*
 * Turns the server's command-line arguments into ServerOptions, or into a help or usage-error
 * result. parse() first gathers each option's text into a map, refusing unknown, repeated or empty
 * options and a key given on the command line. It then checks each value's form and range in turn
 * and stops at the first failure with a one-line message. Whole numbers go through
 * unsignedNumber() and fractions through fraction(), while the listen address has its own parser.
 * Options that aren't given keep the defaults set in ServerOptions.
 */
#include "archive_server/server_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace quorel::archive_server {
namespace {

// Only plain decimal digits are accepted, so a sign, a space or "0x", which strtoull would take,
// is refused first. Twenty digits is the length of UINT64_MAX, and a 20-digit text above it, such
// as 99999999999999999999, sets ERANGE. Leading zeros pass: "0080" gives 80.
std::optional<std::uint64_t> unsignedNumber(const std::string& text, std::uint64_t max) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > max) return std::nullopt;
    return value;
}

// The whole text must be consumed and the value must be finite and from 0 to 1, so "0.5" and
// "1e-1" pass while "0.5x", "nan" and "1.5" are refused.
std::optional<double> fraction(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    if (value < 0.0 || value > 1.0) return std::nullopt;
    return value;
}

// The options parse() accepts; each one takes a value, and a name outside this set is refused as
// unknown.
const std::set<std::string> valueOptions = {
    "--listen",
    "--storage",
    "--key-file",
    "--cert",
    "--cert-key",
    "--projects",
    "--log",
    "--max-body",
    "--fault-rate",
    "--faults",
    "--slow-ms",
    "--seed",
    "--web-port",
    "--header-timeout",
    "--idle-timeout",
    "--body-timeout",
    "--per-address-connections",
};

}  // namespace

// Bracketed text splits at the first ']', which must be followed by ':', so "[::1]:8080" gives
// host "::1" and port 8080. Other text splits at its last ':', and a host that still holds a colon
// is refused, so "::1:80" fails. An empty host, as in ":80" or "[]:80", fails too, and so does a
// port outside 0 to 65535.
std::optional<std::pair<std::string, int>> ServerOptions::parseListen(std::string_view text) {
    std::string host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // "[::1]" with no port ends at the bracket and is refused.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        if (host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
        rest = text.substr(colon + 1);
    }
    const auto port = unsignedNumber(std::string(rest), 65535);
    if (host.empty() || !port) return std::nullopt;
    return std::make_pair(host, static_cast<int>(*port));
}

ServerOptions::Parsed ServerOptions::parse(const std::vector<std::string>& arguments) {
    Parsed parsed;
    // Marks the result as a usage error and returns a copy of it, so each check can end parse()
    // with `return fail(...)`.
    auto fail = [&](std::string message) {
        parsed.action = Action::usageError;
        parsed.error = std::move(message);
        return parsed;
    };

    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help wins over any later argument, even a faulty one, but an error found in an earlier
        // argument returns first.
        if (argument == "--help" || argument == "-h") {
            parsed.action = Action::help;
            return parsed;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Only a "--" argument splits, at its first '=': "--listen=a:1" gives name "--listen" and
        // value "a:1", and the value may itself hold '='.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Refused by name whether or not a value follows, and before the unknown-option check.
        if (name == "--key" || name == "--api-key") {
            return fail(name +
                        " is not accepted: a key on the command line is visible to every user of "
                        "this computer; use --key-file FILE or QUOREL_ARCHIVE_KEY");
        }
        if (!argument.starts_with("-")) return fail("unexpected argument \"" + argument + "\"");
        if (!valueOptions.count(name)) return fail("unknown option " + name);
        // Without '=', the next argument is the value whatever it looks like, so "--log -" takes
        // "-".
        if (!value) {
            if (i + 1 >= arguments.size()) return fail(name + " needs a value");
            value = arguments[++i];
        }
        // A repeat is caught only after its value has been taken, and an empty value, as in
        // "--storage=", is refused like a missing one.
        if (values.count(name)) return fail(name + " is given more than once");
        if (value->empty()) return fail(name + " needs a value");
        values[name] = *value;
    }

    ServerOptions& options = parsed.options;
    // Values are checked in this fixed order, so when several are faulty only the first is
    // reported; a bad --listen is reported before a missing --storage.
    if (auto it = values.find("--listen"); it != values.end()) {
        const auto listen = parseListen(it->second);
        if (!listen)
            return fail(
                "--listen must be HOST:PORT (port 0 to 65535; [ADDRESS]:PORT for IPv6), not \"" +
                it->second + "\"");
        options.host = listen->first;
        options.port = listen->second;
    }
    if (auto it = values.find("--web-port"); it != values.end()) {
        const auto port = unsignedNumber(it->second, 65535);
        if (!port)
            return fail("--web-port must be a port number from 0 to 65535, not \"" + it->second +
                        "\"");
        options.webPort = static_cast<int>(*port);
    }
    if (!values.count("--storage")) return fail("--storage DIR is required");
    options.storage = values["--storage"];
    // A path option that isn't given stays empty; its file is neither opened nor checked here.
    auto path = [&](const char* name) -> std::optional<std::filesystem::path> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return std::filesystem::path(it->second);
    };
    options.keyFile = path("--key-file");
    options.certFile = path("--cert");
    options.certKeyFile = path("--cert-key");
    options.projectsFile = path("--projects");
    options.logFile = path("--log");
    // A certificate without its key, or a key without its certificate, is refused; giving neither
    // leaves both empty.
    if (options.certFile.has_value() != options.certKeyFile.has_value()) {
        return fail("--cert FILE and --cert-key FILE go together");
    }
    if (auto it = values.find("--max-body"); it != values.end()) {
        const auto bytes = unsignedNumber(it->second, UINT64_MAX);
        // Any positive 64-bit count is accepted, and 0 is refused.
        if (!bytes || *bytes == 0) return fail("--max-body must be a positive number of bytes");
        options.maxBodyBytes = *bytes;
    }
    if (auto it = values.find("--fault-rate"); it != values.end()) {
        const auto rate = fraction(it->second);
        if (!rate)
            return fail("--fault-rate must be a number from 0 to 1, not \"" + it->second + "\"");
        options.faultRate = *rate;
    }
    if (auto it = values.find("--faults"); it != values.end()) {
        std::string error;
        // parseKinds fills `error` when it refuses the list.
        auto kinds = FaultInjector::parseKinds(it->second, &error);
        if (!kinds) return fail("--faults: " + error);
        options.faults = std::move(*kinds);
    }
    if (auto it = values.find("--slow-ms"); it != values.end()) {
        // 0 is allowed here, unlike the timeouts below.
        const auto milliseconds = unsignedNumber(it->second, 600000);
        if (!milliseconds)
            return fail("--slow-ms must be a whole number of milliseconds up to 600000");
        options.slowMs = *milliseconds;
    }
    // Each pair holds an option name and a pointer to the field it sets, so one check serves all
    // three timeouts, each from 1 to 3600 seconds.
    for (auto [name, field] : {std::pair{"--header-timeout", &options.headerTimeoutSeconds},
                               std::pair{"--idle-timeout", &options.idleTimeoutSeconds},
                               std::pair{"--body-timeout", &options.bodyTimeoutSeconds}}) {
        if (auto it = values.find(name); it != values.end()) {
            const auto seconds = unsignedNumber(it->second, 3600);
            if (!seconds || *seconds == 0)
                return fail(std::string(name) +
                            " must be a whole number of seconds from 1 to 3600");
            *field = *seconds;
        }
    }
    if (auto it = values.find("--per-address-connections"); it != values.end()) {
        // 0 is accepted; the usage text gives it as no limit.
        const auto count = unsignedNumber(it->second, 1000000);
        if (!count)
            return fail("--per-address-connections must be a whole number from 0 to 1000000");
        options.perAddressConnections = *count;
    }
    if (auto it = values.find("--log-size"); it != values.end()) {
        const auto bytes = unsignedNumber(it->second, 1ull << 40);
        if (!bytes || *bytes < 4096)
            return fail("--log-size must be a whole number of bytes from 4096 to 2^40");
        options.logSize = *bytes;
    }
    if (auto it = values.find("--key-attempts"); it != values.end()) {
        const auto count = unsignedNumber(it->second, 1000000);
        if (!count || *count == 0)
            return fail("--key-attempts must be a whole number from 1 to 1000000");
        options.keyAttempts = *count;
    }
    if (auto it = values.find("--seed"); it != values.end()) {
        // Any 64-bit value is accepted, 0 included; without --seed the field stays empty.
        const auto seed = unsignedNumber(it->second, UINT64_MAX);
        if (!seed) return fail("--seed must be a non-negative whole number");
        options.seed = *seed;
    }
    // Reaching here means action is still run.
    return parsed;
}

// The help text; its numeric defaults match the field initializers in ServerOptions.
std::string ServerOptions::usage() {
    return R"(Usage: quorel-archive-server --storage DIR [options]

Stores the recordings that Quorel uploads (metadata and audio segments) and serves the
project list, over HTTP or HTTPS. Every API request needs "Authorization: Bearer <key>".

  --storage DIR        where recordings are stored (created if missing)
  --listen HOST:PORT   address to listen on (default 127.0.0.1:8787); port 0 picks a free
                       port. The address actually used is printed as
                       "listening on http(s)://HOST:PORT".
  --key-file FILE      file holding the API key; without it the key is taken from the
                       environment variable QUOREL_ARCHIVE_KEY
  --cert FILE          TLS certificate chain (PEM); with --cert-key, serves HTTPS
  --cert-key FILE      the certificate's private key (PEM)
  --projects FILE      JSON project list served at GET /v1/projects (default: none)
  --log FILE           request log, one line per request ("-" for standard error)
  --log-size BYTES     a log file that would grow past this is renamed to FILE.1 (replacing
                       an older one) and started afresh (default 67108864)
  --max-body BYTES     largest request body accepted (default 67108864)
  --web-port PORT      also serve the web pages (below) alone on this port of the same host;
                       0 picks a free port, printed as "web pages on http(s)://HOST:PORT"
  --header-timeout S   a request's headers must arrive within S seconds (default 10)
  --idle-timeout S     a connection with no traffic for S seconds is closed (default 15)
  --body-timeout S     a body that needs no key (the key form's) must arrive within S seconds
                       of its headers (default 10)
  --per-address-connections N
                       connections open at once from one client address (default 64); more
                       are answered 429, and past twice as many closed as they arrive. 0: no
                       limit (behind a proxy, which is the one address every connection
                       comes from)
  --key-attempts N     refused keys (API key, key form or page link) allowed from one client
                       address a minute (default 10); past them the address gets 429 with
                       Retry-After for the rest of the minute

Refusals that the headers decide (the key, the path, a declared body over --max-body) are
answered before any body byte is read, and a refused key closes the connection. A chunked
body is accepted up to --max-body; past it the connection is closed at once.

Web pages, read-only, on the --listen address (and on --web-port if given):
  /archive/ID          the recording's page: title, date, duration, project, and both
                       tracks playable on one timeline in the browser. It asks for the API
                       key in a form, or opens from a link with the recording's own token
                       ("pageLink" in GET /v1/archive/recordings/ID). Either leaves that
                       token in an HttpOnly cookie for this recording's page only; a key is
                       never taken from an address.

Fault injection, for testing clients:
  --fault-rate P       fraction of requests (0 to 1) that get a fault (default 0)
  --faults LIST        kinds to inject, comma-separated (default 5xx,429,drop,slow):
                         5xx   answer 500, 502 or 503
                         429   answer 429 with Retry-After: 1
                         drop  close the connection without an answer
                         slow  answer normally after --slow-ms
  --slow-ms N          delay of slow answers in milliseconds (default 2000)
  --seed N             seed of the fault sequence, for reproducible runs

  -h, --help           show this text

Stops cleanly on SIGTERM or SIGINT. Exit status: 0 after a clean stop, 1 when the server
cannot start, 2 for a usage error.
)";
}

}  // namespace quorel::archive_server
