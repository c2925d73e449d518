#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_folder.h"

namespace quorel::testing {

// Code under test that logs through the shared application log writes into a temporary data
// folder, never the user's. Register once per test program:
//   ::testing::AddGlobalTestEnvironment(new LogInTemporaryFolder);
class LogInTemporaryFolder : public ::testing::Environment {
  public:
    void SetUp() override { ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1); }

  private:
    TestFolder folder_;
};

}  // namespace quorel::testing
