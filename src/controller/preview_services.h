#pragma once

#include <string>
#include <vector>

#include "capture/input_device.h"
#include "controller/app_services.h"
#include "core/projects/project.h"
#include "core/util/main_loop.h"

namespace quorel {

// What the controller's design-time copy runs on: the real controllers with services that reach
// nothing outside the process. A log that writes nothing; microphones from a fixed list (the
// default one first) that never change; the archive link's preview services (preview_archive.h:
// sample projects, a key held in memory); and no recordings folder, settings store, notifier,
// sleep watcher, shortcut or launch at login, so every operation that needs one does nothing.
struct PreviewServiceOptions {
    std::vector<InputDevice> microphones;
    bool hasAPIKey = true;
    std::vector<Project> projects;
};
AppServices previewServices(MainLoop& loop, PreviewServiceOptions options);

}  // namespace quorel
