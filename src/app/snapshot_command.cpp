#include "app/snapshot_command.h"

#include <stdlib.h>

#include <QtWidgets/QApplication>

#include <iostream>

#include "app/qt_main_loop.h"
#include "ui/snapshot.h"

namespace quorel {

int SnapshotCommand::run(const std::filesystem::path& folder) {
    // The renderings never need a screen, and must look the same with or without one.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "quorel";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QtMainLoop loop;
    const auto written = Snapshot::render(folder, loop);
    if (!written) {
        std::cerr << "snapshot: " << written.error() << std::endl;
        return 1;
    }
    for (const auto& file : *written) std::cout << (folder / file).string() << '\n';
    std::cout << std::flush;
    return 0;
}

}  // namespace quorel
