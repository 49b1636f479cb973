// Writing several files all or none, as roster mode does.
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using FilesTest = test::ScratchDirTest;

// A file that is already there when its turn comes (made meanwhile by
// someone else) stops the write, and the files put in place before it are
// taken back, as on a full disk.
TEST_F(FilesTest, AFailureWhilePlacingTakesBackWhatWasPlaced) {
  write("c", "someone else's\n");
  std::vector<login_check::FileToWrite> files = {
      {path("a"), "a\n"}, {path("b"), "b\n"}, {path("c"), "c\n"}, {path("d"), "d\n"}};
  try {
    login_check::write_files_atomically(files, login_check::Existing::kKeep);
    FAIL() << "no error";
  } catch (const login_check::Error& e) {
    EXPECT_STREQ(e.what(), (path("c") + ": already exists; it was kept; the 2 file(s) already in "
                                        "place were removed again")
                               .c_str());
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"c"});
  EXPECT_EQ(test::read_file(path("c")), "someone else's\n");
}

TEST_F(FilesTest, KeepOrReplaceAnExistingFile) {
  write("a", "old\n");
  EXPECT_THROW(
      login_check::write_file_atomically(path("a"), "new\n", 0666, login_check::Existing::kKeep),
      login_check::Error);
  EXPECT_EQ(test::read_file(path("a")), "old\n");
  login_check::write_file_atomically(path("a"), "new\n", 0666, login_check::Existing::kReplace);
  EXPECT_EQ(test::read_file(path("a")), "new\n");
  login_check::write_file_atomically(path("b"), "b\n", 0666, login_check::Existing::kKeep);
  EXPECT_EQ(test::read_file(path("b")), "b\n");
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// A file made in pieces is written as they come and put in place with
// the others; a maker that fails partway leaves nothing of the batch.
TEST_F(FilesTest, AFileMadeInPiecesIsWholeOrNothing) {
  {
    login_check::FileBatch batch(login_check::Existing::kKeep);
    batch.add({path("a"), "a\n"});
    batch.add(path("page"), 0600, [](const login_check::FileBatch::Put& put) {
      for (const char* piece : {"<p>", "one", "</p>\n"}) put(piece);
    });
    batch.commit();
  }
  EXPECT_EQ(test::read_file(path("page")), "<p>one</p>\n");
  {
    login_check::FileBatch batch(login_check::Existing::kKeep);
    batch.add({path("b"), "b\n"});
    EXPECT_THROW(batch.add(path("half"), 0600,
                           [](const login_check::FileBatch::Put& put) {
                             put("<p>half");
                             throw login_check::Error("the maker stopped");
                           }),
                 login_check::Error);
  }
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "page"}));
}

// What a killed run left beside its outputs (a report's temporary, a
// workbook's scratch file) goes at the next write into that folder, once
// the process that made it is gone; a live process's, a link and a file
// of another name stay.
TEST_F(FilesTest, AKilledRunsTemporariesGoAtTheNextWrite) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(getpid());
  write("r.html.tmp-" + dead + "-a1b2c3", "half a report");
  write(".login_check_xlsx_" + dead + "-d4e5f6", "half a workbook");
  write("r.html.tmp-" + alive + "-g7h8i9", "being written");
  write("r.html.tmp-x-j0k1l2", "no process named");
  fs::create_symlink("/etc/passwd", path("l.tmp-" + dead + "-m3n4o5"));
  login_check::write_file_atomically(path("grades.tsv"), "table\n");
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"grades.tsv", "l.tmp-" + dead + "-m3n4o5",
                                      "r.html.tmp-" + alive + "-g7h8i9", "r.html.tmp-x-j0k1l2"}));
}

}  // namespace
