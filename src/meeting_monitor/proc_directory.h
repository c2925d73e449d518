#pragma once

#include <filesystem>

#include "meeting_monitor/process_table.h"

namespace quorel {

// The process table read from a folder laid out like /proc: PID/exe (a symbolic link), PID/stat,
// PID/cgroup and PID/root/.flatpak-info. Tests point it at a folder of their own.
class ProcDirectory final : public ProcessTable {
  public:
    explicit ProcDirectory(std::filesystem::path root = "/proc");

    std::optional<std::string> executablePath(std::int32_t pid) const override;
    std::optional<std::int32_t> parentPid(std::int32_t pid) const override;
    std::optional<std::string> controlGroups(std::int32_t pid) const override;
    std::optional<std::string> flatpakInfo(std::int32_t pid) const override;

    // The parent pid from the text of PID/stat: the second field after the command name, which
    // is read from after the last ')' because the name itself may hold blanks and parentheses.
    static std::optional<std::int32_t> parentPidFromStat(const std::string& stat);

  private:
    std::filesystem::path entry(std::int32_t pid) const;

    std::filesystem::path root_;
};

}  // namespace quorel
