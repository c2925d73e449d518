#include "app/qt_main_loop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include <memory>
#include <utility>

namespace quorel {
namespace {

// A timer owned by its handle: destroying the handle stops and frees it.
class TimerHandle final : public MainLoop::Scheduled {
  public:
    TimerHandle(std::chrono::milliseconds interval, bool repeating, std::function<void()> work)
        : timer_(new QTimer()), state_(std::make_shared<State>()) {
        state_->work = std::move(work);
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(static_cast<int>(std::min<long long>(interval.count(), 0x7fffffff)));
        QObject::connect(timer_, &QTimer::timeout, [state = state_] {
            // The work may destroy this handle (a one-shot that replaces itself): the state is
            // kept alive until it returns, and the handle leaves the timer's deletion to Qt then.
            auto keep = state;
            keep->firing = true;
            keep->work();
            keep->firing = false;
        });
        timer_->start();
    }

    ~TimerHandle() override {
        timer_->stop();
        if (state_->firing) {
            // Inside the timer's own signal: freed once it has returned.
            timer_->deleteLater();
        } else {
            delete timer_;
        }
    }

  private:
    struct State {
        std::function<void()> work;
        bool firing = false;
    };
    QTimer* timer_;
    std::shared_ptr<State> state_;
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
