#pragma once

#include <stdlib.h>

#include <QtWidgets/QApplication>

namespace quorel::testing {

// The one QApplication of an interface test program, created on first use. Without a display
// setting of its own the program renders off screen, so widget tests need no X server.
inline QApplication& qtTestApplication() {
    static int argc = 1;
    static char name[] = "quorel-ui-tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: at exit Qt's graphics statics may already be gone when a static
    // application's destructor runs its clean-up routines, which then crash.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

}  // namespace quorel::testing
