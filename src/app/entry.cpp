#include "app/entry.h"

#include <iostream>

#include "app/headless_application.h"

namespace quorel {

std::optional<SingleInstanceGuard> Entry::instanceGuard;

int Entry::main(int argc, const char* const* argv) {
    return run(LaunchMode::select(CommandLine::fromMain(argc, argv)));
}

int Entry::run(const LaunchMode& mode) {
    if (std::holds_alternative<LaunchMode::Application>(mode.choice)) return runApplication();
    if (std::holds_alternative<LaunchMode::DownloadModelUsage>(mode.choice)) {
        std::cout << LaunchMode::kDownloadModelUsage << std::endl;
        return 2;
    }
    std::cerr << "quorel: " << mode.option() << " is not available yet in this build" << std::endl;
    return 1;
}

int Entry::runApplication() {
    SingleInstanceGuard guard;
    if (!guard.acquireOrActivateExisting()) return 0;
    instanceGuard = std::move(guard);
    const int status = HeadlessApplication().run();
    instanceGuard.reset();
    return status;
}

}  // namespace quorel
