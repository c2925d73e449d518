// quorel-archive-server: see ServerOptions::usage() for the command line.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "archive_server/access_key.h"
#include "archive_server/archive_server.h"
#include "archive_server/open_file_limit.h"
#include "archive_server/project_list.h"
#include "archive_server/request_log.h"
#include "archive_server/server_options.h"

namespace {

using namespace quorel::archive_server;

constexpr const char* program = "quorel-archive-server";

int usageError(const std::string& message) {
    std::cerr << program << ": " << message << "\n"
              << "Try '" << program << " --help' for more information.\n";
    return 2;
}

int startFailure(const std::string& message) {
    std::cerr << program << ": " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // argv + 1 skips the program's own name.
    const auto parsed = ServerOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.action == ServerOptions::Action::help) {
        std::cout << ServerOptions::usage();
        return 0;
    }
    if (parsed.action == ServerOptions::Action::usageError) return usageError(parsed.error);
    const ServerOptions& options = parsed.options;

    // Block the stop signals in every thread (the server's threads inherit this mask) so that
    // they are taken only by the thread waiting for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The mask is set before any thread exists, so every thread the server starts inherits it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Each connection holds a descriptor; the connection limit is sized from this.
    OpenFileLimit::raiseToHardLimit();

    std::unique_ptr<ArchiveServer> server;
    try {
        std::optional<AccessKey> key;
        // A key file takes precedence over the environment, and an empty QUOREL_ARCHIVE_KEY counts
        // as unset.
        if (options.keyFile) {
            key = AccessKey::fromFile(*options.keyFile);
        } else if (const char* text = std::getenv("QUOREL_ARCHIVE_KEY"); text && *text) {
            try {
                key = AccessKey::fromText(text);
            } catch (const std::invalid_argument& error) {
                return startFailure(std::string(error.what()) + " (QUOREL_ARCHIVE_KEY)");
            }
        } else {
            return usageError("no API key: give --key-file FILE or set QUOREL_ARCHIVE_KEY");
        }

        ArchiveServer::Settings settings;
        settings.storage = options.storage;
        settings.certFile = options.certFile;
        settings.certKeyFile = options.certKeyFile;
        if (options.projectsFile) settings.projects = ProjectList::fromFile(*options.projectsFile);
        settings.maxBodyBytes = options.maxBodyBytes;
        // One metadata body of the largest size must fit in the memory allowance.
        settings.memoryBodyLimit = std::max(settings.memoryBodyLimit, options.maxBodyBytes);
        settings.faultRate = options.faultRate;
        settings.faults = options.faults;
        settings.slowMs = options.slowMs;
        settings.seed = options.seed;
        settings.headerTimeout = std::chrono::seconds(options.headerTimeoutSeconds);
        settings.idleTimeoutSeconds = static_cast<unsigned int>(options.idleTimeoutSeconds);
        settings.bodyTimeout = std::chrono::seconds(options.bodyTimeoutSeconds);
        settings.perAddressConnections = static_cast<unsigned int>(options.perAddressConnections);
        if (options.logFile) settings.log = RequestLog::open(*options.logFile, options.logSize);

        // Every branch above that leaves `key` empty returns, so `*key` holds a key here.
        server = std::make_unique<ArchiveServer>(std::move(*key), std::move(settings));
        server->bind(options.host, options.port);
        if (options.webPort) server->bindPages(options.host, *options.webPort);
    } catch (const std::exception& error) {
        return startFailure(error.what());
    }

    if (options.faultRate > 0) {
        std::cout << "fault injection: rate " << options.faultRate << ", faults "
                  << FaultInjector::kindList(options.faults) << ", seed " << server->faultSeed()
                  << "\n";
    }
    if (options.webPort) std::cout << "web pages on " << server->pagesUrl() << "\n";
    // std::endl flushes, so a process watching the output sees the address as soon as the server
    // is ready.
    std::cout << "listening on " << server->url() << std::endl;

    // A SIGTERM or SIGINT stops the server; after a stop for any other reason the waiting thread
    // is woken with SIGTERM and sees that it is no longer needed.
    std::atomic<bool> finished{false};
    int stopSignal = 0;
    // The waiter captures by reference; stopSignal is written only by the waiter and read only
    // after join, which orders the two.
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // finished is set before the wake-up SIGTERM is sent below, so a wake-up after run() has
        // returned neither records a signal nor calls stop() again.
        if (finished) return;
        stopSignal = signal;
        server->stop();
    });
    std::optional<std::string> failure;
    try {
        server->run();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    finished = true;
    // SIGTERM is blocked in every thread, so this signal stays pending on the waiter until its
    // sigwait takes it.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();

    // A failure inside run() is reported in the same way as a start failure, with status 1.
    if (failure) return startFailure(*failure);
    if (stopSignal != 0)
        std::cout << "stopped by " << (stopSignal == SIGINT ? "SIGINT" : "SIGTERM") << std::endl;
    return 0;
}
