// The staff tools as staff run them, from a folder of the test's own.
#pragma once

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace test {

class StaffTest : public ScratchDirTest {
 protected:
  RunResult params(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.args = args;
    return run(tool("login_check_params"), input, options);
  }
  RunResult verify(const std::vector<std::string>& args) {
    RunOptions options;
    options.args = args;
    return run(tool("login_check_verify"), "", options);
  }
};

}  // namespace test
