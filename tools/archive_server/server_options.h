#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_server/fault_injector.h"

namespace quorel::archive_server {

// The command line of quorel-archive-server. Parsing only checks the arguments themselves; files
// are opened later, by the code that uses them.
struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::optional<int> webPort;  // a second listener for the web pages alone, on the same host
    std::filesystem::path storage;
    std::optional<std::filesystem::path> keyFile;
    std::optional<std::filesystem::path> certFile;
    std::optional<std::filesystem::path> certKeyFile;
    std::optional<std::filesystem::path> projectsFile;
    std::optional<std::filesystem::path> logFile;
    std::uint64_t logSize = 64ull << 20;
    std::uint64_t maxBodyBytes = 64ull << 20;
    double faultRate = 0.0;
    std::vector<FaultInjector::Kind> faults = FaultInjector::allKinds();
    std::uint64_t slowMs = 2000;
    std::optional<std::uint64_t> seed;
    std::uint64_t headerTimeoutSeconds = 10;
    std::uint64_t idleTimeoutSeconds = 15;
    std::uint64_t bodyTimeoutSeconds = 10;
    std::uint64_t perAddressConnections = 64;
    std::uint64_t keyAttempts = 10;  // refused keys a minute from one address

    enum class Action { run, help, usageError };
    struct Parsed;

    // The arguments after the program name; both "--name value" and "--name=value" are accepted.
    static Parsed parse(const std::vector<std::string>& arguments);
    static std::string usage();

    // "HOST:PORT" or "[IPv6]:PORT"; the port 0 to 65535.
    static std::optional<std::pair<std::string, int>> parseListen(std::string_view text);
};

struct ServerOptions::Parsed {
    Action action = Action::run;
    ServerOptions options;
    std::string error;  // for usageError: one line, without the program name
};

}  // namespace quorel::archive_server
