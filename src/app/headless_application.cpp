#include "app/headless_application.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>

#include "app/instance_wake_server.h"
#include "app/unique_fd.h"
#include "core/log/app_logger.h"

namespace quorel {
namespace {

// The wake-up server calls back on its own thread; the request is handed to the main loop
// through an eventfd so that it is handled where the rest of the application runs.
std::unique_ptr<InstanceWakeServer> startWakeServer(int wakeEvents, AppLogger& log) {
    const auto socketPath = InstanceWakeServer::defaultSocketPath();
    if (!socketPath) {
        log.warn("app", "no private folder for the wake-up socket; a second start cannot reach "
                        "this one");
        return nullptr;
    }
    auto server = InstanceWakeServer::start(*socketPath, [wakeEvents] {
        const std::uint64_t one = 1;
        (void)!write(wakeEvents, &one, sizeof(one));
    });
    if (!server) {
        log.warn("app", server.error());
        return nullptr;
    }
    return std::move(server.value());
}

}  // namespace

int HeadlessApplication::run() {
    // Termination signals are taken from a signalfd in the loop below, never by a handler.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    UniqueFd signals(signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals) {
        // Without a signalfd the signals keep their default action and end the process.
        pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    }

    AppLogger& log = AppLogger::shared();
    UniqueFd wakeEvents(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::unique_ptr<InstanceWakeServer> wakeServer;
    if (wakeEvents) {
        wakeServer = startWakeServer(wakeEvents.get(), log);
    } else {
        log.warn("app", "could not create the wake-up event; a second start cannot reach this one");
    }
    log.info("lifecycle", "Quorel started");

    for (bool running = true; running;) {
        pollfd watched[2] = {{signals.get(), POLLIN, 0}, {wakeEvents.get(), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log.error("app", "main loop failed to wait for events");
            break;
        }
        if (watched[1].revents & POLLIN) {
            std::uint64_t requests = 0;
            if (read(wakeEvents.get(), &requests, sizeof(requests)) == sizeof(requests)) {
                for (; requests > 0; --requests) {
                    log.info("app", "reopen requested by a second instance");
                }
            }
        }
        if (watched[0].revents & POLLIN) {
            signalfd_siginfo received{};
            if (read(signals.get(), &received, sizeof(received)) == sizeof(received)) {
                running = false;
            }
        }
    }

    log.info("lifecycle", "Quorel terminated cleanly");
    log.flush();
    wakeServer.reset();
    return 0;
}

}  // namespace quorel
