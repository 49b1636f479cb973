// A fresh folder per test, removed afterwards, so that tests can check that
// a tool left nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace test {

class ScratchDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/login_check_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }
  std::string write(const std::string& name, const std::string& text, unsigned mode = 0600) {
    write_file(path(name), text);
    chmod(path(name).c_str(), static_cast<mode_t>(mode));
    return path(name);
  }

  std::string dir_;
};

}  // namespace test
