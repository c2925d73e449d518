/*
 * Runs the resident program on the calling thread. It blocks SIGTERM and SIGINT into a signalfd,
 * builds a QApplication when a display is there or a QCoreApplication otherwise, and starts the
 * wake-up server, whose callback writes to an eventfd. The controller (AppState) is made by
 * ProgramServices on a QtMainLoop, and the desktop shell and the HeadlessReporter attach to it.
 * Socket notifiers turn the signalfd and the eventfd into quit() and reopen() calls on the loop.
 * After exec() returns, the objects are torn down in a fixed order before the log is flushed.
 */
#include "app/resident_application.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <csignal>
#include <cstdint>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "app/headless_reporter.h"
#include "app/instance_wake_server.h"
#include "app/program_services.h"
#include "app/qt_main_loop.h"
#include "controller/app_state.h"
#include "core/log/app_logger.h"
#include "core/util/unique_fd.h"
#include "platform/child_process.h"
#include "platform/desktop_url_opener.h"
#include "platform/x11_window_hints.h"
#include "ui/appearance.h"
#include "ui/desktop_shell.h"

namespace quorel {
namespace {

// The wake-up server calls back on its own thread; the request reaches the main loop through an
// eventfd so that it is handled where the rest of the application runs.
std::unique_ptr<InstanceWakeServer> startWakeServer(int wakeEvents, AppLogger& log) {
    // Without a socket path there is nothing to listen on; the caller runs on with no wake server.
    const auto socketPath = InstanceWakeServer::defaultSocketPath();
    if (!socketPath) {
        log.warn("app",
                 "no private folder for the wake-up socket; a second start cannot reach "
                 "this one");
        return nullptr;
    }
    // The callback runs on the server's thread and only adds 1 to the eventfd's counter, so
    // several wake-ups before the loop reads add up to one counter value.
    auto server = InstanceWakeServer::start(*socketPath, [wakeEvents] {
        const std::uint64_t one = 1;
        (void)!write(wakeEvents, &one, sizeof(one));
    });
    // A failed start is logged with its reason and the program runs on without the server.
    if (!server) {
        log.warn("app", server.error());
        return nullptr;
    }
    return std::move(server.value());
}

// The desktop's sound settings: the first of the usual settings programs that starts.
void openSoundSettings() {
    // Tried in this order; the first program that spawns ends the search and the later ones are
    // not tried.
    const std::vector<std::vector<std::string>> candidates = {{"gnome-control-center", "sound"},
                                                              {"pavucontrol-qt"},
                                                              {"pavucontrol"},
                                                              {"systemsettings", "kcm_pulseaudio"},
                                                              {"xfce4-mixer"}};
    for (const auto& argv : candidates) {
        if (const auto pid = ChildProcess::spawnQuiet(argv)) {
            // A detached thread reaps the child when it exits so it does not stay a zombie;
            // nothing waits for that thread.
            std::thread([pid = *pid] { ::waitpid(pid, nullptr, 0); }).detach();
            return;
        }
    }
}

}  // namespace

bool ResidentApplication::displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An offscreen Qt platform wins over DISPLAY and WAYLAND_DISPLAY, since windows would be drawn
    // nowhere visible.
    if (platform && std::string_view(platform) == "offscreen") return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

int ResidentApplication::run() {
    // Termination signals are read from a signalfd on the loop, never by a handler.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    // The signals are blocked before the signalfd is made, so they queue on the descriptor instead
    // of taking their default action; threads started later inherit this mask.
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    // Non-blocking so the drain loop in the notifier ends once no signal is left.
    UniqueFd signals(signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals) {
        // Without a signalfd the signals keep their default action and end the process.
        pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    }

    // Qt keeps references to argc and argv for as long as the application object lives, so they
    // are static rather than locals.
    static int argc = 1;
    static char name[] = "quorel";
    static char* argv[] = {name, nullptr};
    const bool desktop = displayAvailable();
    std::unique_ptr<QCoreApplication> application;
    if (desktop) {
        application = std::make_unique<QApplication>(argc, argv);
        QGuiApplication::setDesktopFileName("quorel");
        QGuiApplication::setApplicationDisplayName("Quorel");
        // Closing the settings or the menu window does not end the program; Quit does.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        Appearance::followDesktop();
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    AppLogger& log = AppLogger::shared();

    // Non-blocking, so a read that finds the counter at zero fails instead of stalling the loop.
    UniqueFd wakeEvents(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::unique_ptr<InstanceWakeServer> wakeServer;
    if (wakeEvents) {
        wakeServer = startWakeServer(wakeEvents.get(), log);
    } else {
        log.warn("app", "could not create the wake-up event; a second start cannot reach this one");
    }
    log.info("lifecycle", "Quorel started");

    // Made after the application object, which QtMainLoop needs for posted work and timers.
    QtMainLoop loop;
    ProgramServices program(loop, autostartSeconds_);
    int exitStatus = 0;
    // The controller's exit request records its status before leaving the loop, so run() can
    // return it at the end.
    auto state = std::make_unique<AppState>(program.make([&exitStatus](int status) {
        exitStatus = status;
        QCoreApplication::exit(status);
    }));
    bool terminating = false;
    // The terminating flag makes a second signal or a second Quit during finalisation do nothing.
    // When prepareForTermination returns true the loop ends at once; otherwise the ending is left
    // to the callback it was given.
    const auto quit = [&] {
        if (terminating) return;
        terminating = true;
        if (state->recording().phase() != AppState::Phase::idle) {
            std::cout << "Stopping: saving the recording in progress" << std::endl;
        }
        if (state->prepareForTermination([] { QCoreApplication::exit(0); })) {
            QCoreApplication::exit(0);
        }
    };

    std::unique_ptr<DesktopShell> shell;
    HeadlessReporter reporter(std::cout);
    if (desktop) {
        DesktopShell::Hooks hooks;
        hooks.openURL = [](const std::string& url) { DesktopURLOpener::open(url); };
        hooks.quit = quit;
        hooks.preparePillWindow = [](QWindow& window) {
            // On X11 the pill asks to be on every virtual desktop; Wayland compositors place
            // such windows themselves.
            if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
                X11WindowHints::showOnAllDesktops(x11->display(), window.winId());
            }
        };
        hooks.openSoundSettings = openSoundSettings;
        shell = std::make_unique<DesktopShell>(*state, std::move(hooks));
        shell->start();
        reporter.attach(
            *state,
            shell->hasTray() ? "in the tray" : "in a window (this desktop shows no tray icons)",
            program.soundServer());
        // The interface answers a second start and the moment setup is needed, besides the
        // terminal's lines.
        AppState::Events events = state->events();
        // The shell is captured by reference, so these calls reach the shell through the local
        // pointer when they fire.
        events.reopenRequested = [&shell] { shell->reopen(); };
        // Whatever setupNeeded was already set is kept and called first, then the setup window
        // opens.
        const auto announceSetup = events.setupNeeded;
        events.setupNeeded = [&shell, announceSetup] {
            if (announceSetup) announceSetup();
            shell->openSetup(std::nullopt);
        };
        state->setEvents(std::move(events));
    } else {
        reporter.attach(*state, "without a display", program.soundServer());
    }

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signals) {
        signalNotifier = std::make_unique<QSocketNotifier>(signals.get(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
            signalfd_siginfo received{};
            // Every queued siginfo is read until the non-blocking read fails, so signals already
            // seen do not fire the notifier again; several signals give one quit() call here.
            while (read(signals.get(), &received, sizeof(received)) == sizeof(received)) {
            }
            quit();
        });
    }
    std::unique_ptr<QSocketNotifier> wakeNotifier;
    if (wakeEvents) {
        wakeNotifier = std::make_unique<QSocketNotifier>(wakeEvents.get(), QSocketNotifier::Read);
        QObject::connect(wakeNotifier.get(), &QSocketNotifier::activated, [&] {
            std::uint64_t requests = 0;
            // One 8-byte read returns the summed counter and resets it to zero, so several
            // wake-ups arriving together give one reopen.
            if (read(wakeEvents.get(), &requests, sizeof(requests)) != sizeof(requests)) return;
            log.info("app", "reopen requested by a second instance");
            state->reopen();
        });
    }

    const int status = application->exec();
    // The notifiers go first so no signal or wake-up reaches a state being destroyed, the shell
    // goes before the controller it refers to, and the wake server goes last; wakeEvents, declared
    // earlier, is still open while the server stops.
    signalNotifier.reset();
    wakeNotifier.reset();
    shell.reset();
    state.reset();
    wakeServer.reset();
    std::cout << "Quorel stopped" << std::endl;
    log.flush();
    // A non-zero result from exec() is returned as is; a zero one gives way to the status the
    // controller recorded, which stays 0 unless its exit callback ran.
    return status == 0 ? exitStatus : status;
}

}  // namespace quorel
