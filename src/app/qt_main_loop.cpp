#include "app/qt_main_loop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include <memory>
#include <utility>

namespace quorel {
namespace {

// A timer owned by its handle: destroying the handle stops it and frees it.
class TimerHandle final : public MainLoop::Scheduled {
  public:
    TimerHandle(std::chrono::milliseconds interval, bool repeating, std::function<void()> work)
        : timer_(std::make_unique<QTimer>()),
          work_(std::make_shared<std::function<void()>>(std::move(work))) {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(static_cast<int>(std::min<long long>(interval.count(), 0x7fffffff)));
        // The work is shared so that a handle destroyed from inside its own work (a one-shot
        // that replaces itself) does not free the function while it runs.
        auto work_copy = work_;
        QObject::connect(timer_.get(), &QTimer::timeout, [work_copy] {
            auto keep = work_copy;
            (*keep)();
        });
        timer_->start();
    }

    ~TimerHandle() override {
        timer_->stop();
        // Deleted later, in case the timer's own signal is being delivered right now.
        timer_.release()->deleteLater();
    }

  private:
    std::unique_ptr<QTimer> timer_;
    std::shared_ptr<std::function<void()>> work_;
};

}  // namespace

void QtMainLoop::post(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<MainLoop::Scheduled> QtMainLoop::after(std::chrono::milliseconds delay,
                                                       std::function<void()> work) {
    return std::make_unique<TimerHandle>(delay, false, std::move(work));
}

std::unique_ptr<MainLoop::Scheduled> QtMainLoop::every(std::chrono::milliseconds interval,
                                                       std::function<void()> work) {
    return std::make_unique<TimerHandle>(interval, true, std::move(work));
}

}  // namespace quorel
