#pragma once

#include "core/util/main_loop.h"

namespace quorel {

// The main loop on Qt's event loop: posted work is a queued call on the application object,
// delays and intervals are QTimers. A QCoreApplication (or QApplication) must exist while it is
// used; the timers belong to the thread that made the loop.
class QtMainLoop final : public MainLoop {
  public:
    void post(std::function<void()> work) override;
    std::unique_ptr<Scheduled> after(std::chrono::milliseconds delay,
                                     std::function<void()> work) override;
    std::unique_ptr<Scheduled> every(std::chrono::milliseconds interval,
                                     std::function<void()> work) override;
};

}  // namespace quorel
