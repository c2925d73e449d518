#pragma once

#include <filesystem>
#include <string>

#include "test_folder.h"

namespace quorel::testing {

// A folder laid out like /proc, written process by process.
class FakeProc {
  public:
    const std::filesystem::path& root() const { return folder_.path(); }

    // `exe` is the target of PID/exe, `cgroup` the text of PID/cgroup, `flatpakInfo` that of
    // PID/root/.flatpak-info; an empty text leaves the entry out.
    void add(int pid, int parent, const std::string& exe, const std::string& cgroup = {},
             const std::string& flatpakInfo = {}) {
        const auto entry = folder_ / std::to_string(pid);
        std::filesystem::create_directories(entry);
        if (!exe.empty()) std::filesystem::create_symlink(exe, entry / "exe");
        writeFile(entry / "stat", std::to_string(pid) + " (app) S " + std::to_string(parent) +
                                      " 1 1 0 -1 4194304 0\n");
        if (!cgroup.empty()) writeFile(entry / "cgroup", cgroup);
        if (!flatpakInfo.empty()) writeFile(entry / "root" / ".flatpak-info", flatpakInfo);
    }

  private:
    TestFolder folder_;
};

}  // namespace quorel::testing
