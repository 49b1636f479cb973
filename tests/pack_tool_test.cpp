// login_check_pack: one archive per student, the same bytes anywhere, and
// nothing left of a run that fails or is interrupted.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "sets/params.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/staff.h"

namespace {

namespace fs = std::filesystem;
using test::StaffTest;

// One archive per student, the same bytes from any folder, umask and time
// zone: fixed times and modes, entries in name order, no owner.
TEST_F(StaffTest, PackMakesTheSameArchivesAnywhere) {
  fs::create_directory(path("delivery"));
  fs::copy_file(test::test_build("t_plain"), path("delivery/ada"));
  fs::copy_file(test::test_build("t_bytes"), path("delivery/brian.exe"));
  // Both platforms' builds of one student, as in an installed mixed course.
  fs::copy_file(test::test_build("t_utf8"), path("delivery/ada.exe"));
  write("delivery/libcrypto-3-x64.dll", "a stand-in for the DLL\n", 0600);
  auto pack = [&](const std::string& out, const std::string& tz, mode_t mask) {
    test::RunOptions options;
    options.args = {"--delivery", path("delivery"), "--out", out};
    options.env = {"TZ=" + tz};
    mode_t old = umask(mask);
    test::RunResult result = test::run(test::tool("login_check_pack"), "", options);
    umask(old);
    return result;
  };
  // Not builds: each named and left out, none stopping the others.
  write("delivery/carol", "a build that lost its run bit", 0644);
  fs::create_directory(path("delivery/notes"));
  for (const char* odd : {"-dash", ".hidden", "README.txt", "x.zip"}) {
    write(std::string("delivery/") + odd, "not a build", 0755);
  }
  fs::create_symlink("ada", path("delivery/link"));
  test::RunResult first = pack(path("a"), "UTC", 022);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  for (const char* line :
       {"carol: left out: no run bit, so not a build", "notes: left out: not a file",
        "-dash: left out: not the name of a build", ".hidden: left out: not the name of a build",
        "README.txt: left out: not the name of a build", "x.zip: left out: not the name of a build",
        "link: left out: a symbolic link"}) {
    EXPECT_NE(first.err.find(path("delivery/") + line), std::string::npos) << first.err;
  }
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(path("a")))
    made.push_back(entry.path().filename());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"ada.windows.zip", "ada.zip", "brian.zip"}));
  for (const auto& [archive, holds] :
       std::map<std::string, std::string>{{"ada.zip", "ada"}, {"ada.windows.zip", "ada.exe"}}) {
    auto entries = test::zip_entries(path("a/") + archive);
    ASSERT_TRUE(entries.count(holds)) << archive;
    EXPECT_EQ(entries.at(holds), test::read_file(path("delivery/") + holds)) << archive;
  }
  ASSERT_EQ(pack(path("b/deeper"), "Pacific/Kiritimati", 077).exit_code, 0);
  for (const char* name : {"ada.windows.zip", "ada.zip", "brian.zip"}) {
    EXPECT_EQ(test::read_file(path("a/") + name), test::read_file(path("b/deeper/") + name))
        << name;
  }

  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  ASSERT_EQ(archive_read_open_filename(in, path("a/brian.zip").c_str(), 10240), ARCHIVE_OK);
  std::vector<std::string> seen;
  struct archive_entry* entry;
  while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    seen.push_back(std::string(archive_entry_pathname(entry)) + " " +
                   std::to_string(archive_entry_perm(entry)) + " " +
                   std::to_string(archive_entry_mtime(entry)));
  }
  archive_read_free(in);
  EXPECT_EQ(seen, (std::vector<std::string>{"brian.exe 493 315619200",
                                            "libcrypto-3-x64.dll 420 315619200"}));

  // Made again into the same folder: the archives there are the bytes
  // made now, and kept as they are.
  std::string before = test::read_file(path("a/ada.zip"));
  const auto made_at = fs::last_write_time(path("a/ada.zip"));
  test::RunResult again = pack(path("a"), "UTC", 022);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(test::read_file(path("a/ada.zip")), before);
  EXPECT_EQ(fs::last_write_time(path("a/ada.zip")), made_at);
  EXPECT_NE(again.err.find("3 archive(s) in " + path("a") + " (0 new, 0 replaced, 3 as they were)"),
            std::string::npos)
      << again.err;
  // A build made again (a late change to its set) replaces its archive,
  // named; the others are kept byte for byte.
  const std::string brian = test::read_file(path("a/brian.zip"));
  fs::copy_file(test::test_build("t_nul"), path("delivery/ada"),
                fs::copy_options::overwrite_existing);
  test::RunResult rebuilt = pack(path("a"), "UTC", 022);
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.err.find("replaced " + path("a/ada.zip") + ": its build was made again"),
            std::string::npos)
      << rebuilt.err;
  EXPECT_EQ(test::zip_entries(path("a/ada.zip")).at("ada"),
            test::read_file(test::test_build("t_nul")));
  EXPECT_EQ(test::read_file(path("a/brian.zip")), brian);
}

// What the packer cannot do leaves nothing: not the folder it made, not a
// temporary, not the archives it had already put in place.
struct PackFailure {
  const char* what;
  std::function<void(const std::string& delivery, const std::string& out)> make;
  std::string error;  // what standard error holds, after "login_check_pack: "
};
void PrintTo(const PackFailure& c, std::ostream* os) { *os << c.what; }
class PackFailures : public StaffTest, public testing::WithParamInterface<PackFailure> {};

TEST_P(PackFailures, LeaveNothingBehind) {
  fs::create_directory(path("delivery"));
  fs::copy_file(test::test_build("t_plain"), path("delivery/ann"));
  fs::copy_file(test::test_build("t_bytes"), path("delivery/ben"));
  std::string out = path("out/archives");
  GetParam().make(path("delivery"), out);
  std::vector<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) before.push_back(entry.path());
  test::RunOptions options;
  options.args = {"--delivery", path("delivery"), "--out", out};
  test::RunResult result = test::run(test::tool("login_check_pack"), "", options);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find(GetParam().error), std::string::npos) << result.err;
  std::vector<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) after.push_back(entry.path());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackFailures,
    testing::Values(
        PackFailure{"an archive already there",
                    [](const std::string&, const std::string& out) {
                      fs::create_directories(out);
                      test::write_file(out + "/ben.zip", "last term's\n");
                    },
                    "/ben.zip: already exists; it was kept; the 1 file(s) already in place "
                    "were removed again"},
        PackFailure{"a build not in release form",
                    [](const std::string& delivery, const std::string&) {
                      test::write_file(delivery + "/ben", test::with_a_debug_section(
                                                              test::read_file(delivery + "/ben")));
                    },
                    "/ben: not in release form: it holds debugging sections (.debug_ab), which "
                    "name its functions; nothing was packed"},
        PackFailure{"a link to nothing as the folder",
                    [](const std::string&, const std::string& out) {
                      fs::create_directories(fs::path(out).parent_path());
                      fs::create_symlink("nowhere", out);
                    },
                    "archives is a symbolic link to something that is not there"}),
    test::name_of<testing::TestParamInfo<PackFailure>>);

// A delivery built with its symbols on purpose (an easier exercise) is
// packed as it is when the packer is told so.
TEST_F(StaffTest, PackTakesBuildsWithSymbolsWhenToldSo) {
  fs::create_directory(path("delivery"));
  const std::string with = test::with_a_debug_section(test::read_file(test::test_build("t_plain")));
  test::write_file(path("delivery/ann"), with);
  fs::permissions(path("delivery/ann"), fs::perms::owner_all);
  test::RunOptions options;
  options.args = {"--delivery", path("delivery"), "--out", path("out"), "--with-symbols"};
  test::RunResult result = test::run(test::tool("login_check_pack"), "", options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::zip_entries(path("out/ann.zip")).at("ann"), with);
}

// Ctrl-C or SIGTERM half way through a large delivery takes back every
// archive, every temporary and the folder made for them. The folder is made
// once nothing can refuse the run, just before the archives are made and
// written one by one (each with its own fsync, which takes far longer than
// the test takes to hear of the folder): the signal is sent as soon as it is
// there.
TEST_F(StaffTest, InterruptedPackLeavesNothing) {
  fs::create_directory(path("delivery"));
  std::string build = test::read_file(test::test_build("t_plain"));
  for (int i = 0; i < 400; ++i) write("delivery/s" + std::to_string(i), build, 0755);
  for (int number : {SIGINT, SIGTERM}) {
    std::string out = path("new/archives");
    // Told by the kernel when the packer makes its folder: watched before
    // it starts, so that the folder cannot come first.
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE | IN_ONLYDIR), 0);
    // Its standard error with its output, where the session reads.
    test::Session run("/bin/sh", test::Session::Kind::kPipes,
                      {"-c", "exec \"$0\" \"$@\" 2>&1", test::tool("login_check_pack"),
                       "--delivery", path("delivery"), "--out", out});
    for (bool made = false; !made;) {
      pollfd ready{watch, POLLIN, 0};
      // The timeout is only for a packer that ends without making it.
      if (poll(&ready, 1, 1000) == 0) {
        ASSERT_FALSE(run.wait_exit(std::chrono::milliseconds(0)))
            << "it ended before it made its folder: " << run.output();
        continue;
      }
      alignas(inotify_event) char events[4096];
      ssize_t n = read(watch, events, sizeof events);
      for (char* at = events; at < events + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "new") made = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    kill(run.pid(), number);
    EXPECT_TRUE(run.read_until("nothing was written", std::chrono::minutes(10))) << run.output();
    ASSERT_TRUE(run.wait_exit(std::chrono::minutes(10)));
    EXPECT_EQ(run.term_signal(), number);
    EXPECT_FALSE(fs::exists(path("new")));
  }
}

}  // namespace
