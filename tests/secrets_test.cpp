// No test password reaches the build tree: not in a generated source, an
// object, an executable or a log. Runs after the test builds are made.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

TEST(Secrets, NoTestPasswordInTheBuildTree) {
  std::vector<std::pair<std::string, std::string>> secrets;
  for (const auto& name : test::test_build_names()) {
    std::string password = test::test_password(name);
    if (!password.empty()) secrets.emplace_back(name, password);
  }
  for (const auto& [name, password] : test::sample_roster_passwords()) {
    secrets.emplace_back("sample student " + name, password);
  }
  ASSERT_GT(secrets.size(), 8u);

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(LOGIN_CHECK_BUILD_TREE)) {
    if (!entry.is_regular_file()) continue;
    std::string content;
    try {
      content = test::read_file(entry.path());
    } catch (const std::exception&) {
      continue;
    }
    ++files;
    for (const auto& [name, password] : secrets) {
      EXPECT_EQ(content.find(password), std::string::npos)
          << "the test password of " << name << " is in " << entry.path();
    }
  }
  EXPECT_GT(files, 50u);
}

}  // namespace
