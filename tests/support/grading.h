// The grader as the grading tests run it: a course's folders laid out as
// staff have them, and login_check_grade run over them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"

namespace test {

// Under `dir`: sets/ with the sets of the test builds `names`, delivery/
// with each build as handed out, and an empty subs/ for what comes back.
inline void lay_out_course(const std::string& dir, const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  for (const char* folder : {"sets", "delivery", "subs"}) fs::create_directory(dir + "/" + folder);
  for (const std::string& name : names) {
    fs::copy_file(fixture("builds/" + name + ".params"), dir + "/sets/" + name + ".params");
    fs::copy_file(test_build(name), dir + "/delivery/" + name);
  }
}

// login_check_grade with `args`. A grading that runs handed-back files in
// the sandbox takes its time on a busy machine: the deadline is only for
// a grader that hangs.
inline RunResult run_grader(const std::vector<std::string>& args,
                            std::chrono::seconds timeout = std::chrono::seconds(300)) {
  RunOptions options;
  options.args = args;
  options.timeout = timeout;
  return run(tool("login_check_grade"), "", options);
}

}  // namespace test
