/*
 * Runs QUOREL_BINARY as a child process through ProcessRun, passing the folder, arguments, run
 * name and environment overrides; standard input is /dev/null unless another file is given.
 */
#pragma once

#include "support/process_run.h"

namespace quorel::testing {

// The quorel executable built with this tree.
class QuorelRun : public ProcessRun {
  public:
    QuorelRun(const TestFolder& folder, const std::vector<std::string>& arguments,
              const std::string& name, const std::vector<std::string>& environmentOverrides,
              const std::filesystem::path& input = "/dev/null")
        : ProcessRun(QUOREL_BINARY, folder, arguments, name, environmentOverrides, input) {}
};

}  // namespace quorel::testing
