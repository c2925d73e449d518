#include "platform/logind_activity_assertions.h"

#include "platform/logind_connection.h"
#include "platform/logind_inhibitor.h"

namespace quorel {

// One idle inhibitor. The inhibitor itself lives on the connection's thread: it is asked for
// there and, when the activity ends, released and destroyed there.
class LogindActivityAssertions::IdleActivity final : public ActivityAssertions::Activity {
  public:
    IdleActivity(std::shared_ptr<LogindConnection> connection, const std::string& reason,
                 AppLogger& logger)
        : connection_(std::move(connection)),
          inhibitor_(std::make_shared<LogindInhibitor>(*connection_, "idle", "block", logger)) {
        connection_->post([inhibitor = inhibitor_, reason] { inhibitor->hold(reason); });
    }

    ~IdleActivity() override {
        // The last reference goes on the connection's thread, or with the posted work when the
        // connection stops first.
        connection_->post([inhibitor = std::move(inhibitor_)] { inhibitor->release(); });
    }

  private:
    std::shared_ptr<LogindConnection> connection_;
    std::shared_ptr<LogindInhibitor> inhibitor_;
};

LogindActivityAssertions::LogindActivityAssertions(AppLogger* logger)
    : logger_(logger ? *logger : AppLogger::shared()) {
    std::string failure;
    connection_ = LogindConnection::open(failure);
    if (!connection_) {
        logger_.warn("power", "logind is not available (" + failure +
                                  "): the machine may idle to sleep while Quorel records");
    }
}

LogindActivityAssertions::~LogindActivityAssertions() = default;

std::unique_ptr<ActivityAssertions::Activity> LogindActivityAssertions::begin(
    const std::string& reason) {
    if (!connection_) return nullptr;
    return std::make_unique<IdleActivity>(connection_, reason, logger_);
}

}  // namespace quorel
