#pragma once

#include <string>

#include "core/log/app_logger.h"

struct sd_bus_message;
struct sd_bus_slot;

namespace quorel {

class LogindConnection;

// One logind inhibitor lock of one kind ("sleep", "idle", …) and mode ("delay" or "block"),
// taken by Quorel when it is wanted and released when it is not. logind hands the lock out as a
// file descriptor and keeps it for as long as that descriptor is open; closing it releases the
// lock. The request is asynchronous: a lock that is no longer wanted when logind answers is
// released at once.
//
// Lives on the connection's thread: every call, and destruction (which releases the lock), there
// or after the connection stopped.
class LogindInhibitor {
  public:
    static constexpr const char* kWho = "Quorel";

    LogindInhibitor(LogindConnection& connection, std::string what, std::string mode,
                    AppLogger& logger);
    ~LogindInhibitor();
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // Asks for the lock unless it is held or asked for already (a held lock keeps its first
    // reason). After a refusal, the next hold() asks again.
    void hold(const std::string& why);
    void release();

    bool wanted() const { return wanted_; }
    bool held() const { return fd_ >= 0; }
    // Asked for, logind's answer not in yet.
    bool pending() const { return request_ != nullptr; }

  private:
    struct Reply;
    void answered(sd_bus_message* reply);
    void closeLock();

    LogindConnection& connection_;
    std::string what_;
    std::string mode_;
    AppLogger& logger_;
    bool wanted_ = false;
    int fd_ = -1;
    sd_bus_slot* request_ = nullptr;
};

}  // namespace quorel
