// Removing a scratch folder a hostile program had in its hands: whatever it
// planted there, nothing outside the folder is followed or changed.
#include "base/remove_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/fixtures.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// What a program could leave in `dir`, with `outside` a folder beside it
// that holds one file, as a home or a sets folder would.
struct Planted {
  const char* what;
  std::function<void(const std::string& dir, const std::string& outside)> plant;
};
void PrintTo(const Planted& c, std::ostream* os) { *os << c.what; }

class RemoveTree : public test::ScratchDirTest, public testing::WithParamInterface<Planted> {};

// Every path under `dir` with its mode, links not followed.
std::map<std::string, fs::perms> modes(const std::string& dir) {
  std::map<std::string, fs::perms> seen;
  seen[dir] = fs::symlink_status(dir).permissions();
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    seen[entry.path()] = entry.symlink_status().permissions();
  }
  return seen;
}

TEST_P(RemoveTree, LeavesNothingAndChangesNothingOutside) {
  std::string dir = path("scratch"), outside = path("outside");
  fs::create_directories(dir);
  fs::create_directories(outside + "/inner");
  test::write_file(outside + "/inner/file", "the staff's\n");
  chmod((outside + "/inner").c_str(), 0750);
  GetParam().plant(dir, outside);
  auto before = modes(outside);
  std::vector<std::string> left = login_check::remove_tree(dir);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(modes(outside), before);
  EXPECT_EQ(test::read_file(outside + "/inner/file"), "the staff's\n");
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, RemoveTree,
    testing::Values(Planted{"files and folders",
                            [](const std::string& dir, const std::string&) {
                              fs::create_directories(dir + "/a/b/c");
                              test::write_file(dir + "/a/b/c/f", "x");
                              test::write_file(dir + "/a/g", "y");
                            }},
                    Planted{"links to a folder and a file outside",
                            [](const std::string& dir, const std::string& outside) {
                              fs::create_directory_symlink(outside, dir + "/home");
                              fs::create_directory_symlink(outside + "/inner", dir + "/inner");
                              fs::create_symlink(outside + "/inner/file", dir + "/file");
                              fs::create_directory_symlink("/", dir + "/z:");
                            }},
                    Planted{"a folder its owner cannot enter, holding links",
                            [](const std::string& dir, const std::string& outside) {
                              fs::create_directory(dir + "/locked");
                              fs::create_directory_symlink(outside, dir + "/locked/home");
                              test::write_file(dir + "/locked/f", "x");
                              chmod((dir + "/locked").c_str(), 0);
                              chmod(dir.c_str(), 0500);
                            }},
                    Planted{"a folder that cannot be changed",
                            [](const std::string& dir, const std::string& outside) {
                              fs::create_directory(dir + "/ro");
                              fs::create_directory_symlink(outside + "/inner", dir + "/ro/inner");
                              chmod((dir + "/ro").c_str(), 0500);
                            }},
                    Planted{"a chain of folders far deeper than descriptors allow",
                            [](const std::string& dir, const std::string& outside) {
                              // Made with *at calls: the chain's path is longer than
                              // any path the system takes.
                              int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
                              for (int i = 0; i < 3000; ++i) {
                                ASSERT_EQ(mkdirat(fd, "dddddddddddddddddddddddddddddd", 0700), 0);
                                int next = openat(fd, "dddddddddddddddddddddddddddddd",
                                                  O_RDONLY | O_DIRECTORY);
                                close(fd);
                                fd = next;
                              }
                              symlinkat(outside.c_str(), fd, "home");
                              close(fd);
                            }},
                    Planted{"many entries",
                            [](const std::string& dir, const std::string&) {
                              for (int i = 0; i < 20000; ++i) {
                                test::write_file(dir + "/" + std::to_string(i), "");
                              }
                            }}),
    test::name_of<testing::TestParamInfo<Planted>>);

// As staff grade, as an ordinary user who owns both the scratch folder and
// the folders a link leads to: the one case where a chmod that followed a
// link would change them. Run as root, the test becomes a user of its own.
TEST_P(RemoveTree, AsTheOwnerOfWhatTheLinksLeadTo) {
  std::string dir = path("scratch"), outside = path("outside");
  EXPECT_EXIT(
      {
        if (geteuid() == 0) {
          uid_t user = 1'800'000'000u + static_cast<uid_t>(getpid()) % 100000u;
          if (chown(dir_.c_str(), user, user) != 0 || setgroups(0, nullptr) != 0 ||
              setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) {
            std::_Exit(3);
          }
        }
        fs::create_directories(dir);
        fs::create_directories(outside + "/inner");
        test::write_file(outside + "/inner/file", "the staff's\n");
        GetParam().plant(dir, outside);
        auto before = modes(outside);
        std::vector<std::string> left = login_check::remove_tree(dir);
        for (const std::string& line : left) std::fprintf(stderr, "left: %s\n", line.c_str());
        bool same = modes(outside) == before;
        if (!same) std::fprintf(stderr, "a mode outside changed\n");
        std::_Exit(left.empty() && same && !fs::exists(fs::symlink_status(dir)) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RemoveTreeAlone, ALinkGivenAsTheFolderIsRemovedNotFollowed) {
  char dir[] = "/tmp/login_check_remove_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string outside = std::string(dir) + "/outside", link = std::string(dir) + "/link";
  fs::create_directory(outside);
  test::write_file(outside + "/kept", "x");
  fs::create_directory_symlink(outside, link);
  EXPECT_TRUE(login_check::remove_tree(link).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(outside + "/kept"));
  fs::remove_all(dir);
}

}  // namespace
