// Collecting handed-back files as platforms give them: folders named after
// people and ids, archives that try to leave their folder or never end.
#include "grading/collect.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "sets/params.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using login_check::NamedSet;

std::vector<NamedSet> sets_of(const std::vector<std::string>& names) {
  std::vector<NamedSet> sets;
  for (const std::string& name : names)
    sets.push_back(
        {name, login_check::read_params_file(test::fixture("builds/" + name + ".params"))});
  return sets;
}

const std::vector<NamedSet> kSets = sets_of({"t_plain", "t_nul", "t_bytes"});

TEST(StudentNames, AreWholeTokensOfAFolderName) {
  login_check::StudentNames names(kSets);
  const std::string& plain = kSets[0].set.student_id;
  struct Case {
    std::string text;
    std::vector<std::size_t> named;
  };
  for (const Case& c : std::vector<Case>{
           {"Ada Lovelace_" + plain + "_assignsubmission_file_", {0}},
           {"t_nul", {1}},
           {"t_nul.exe", {1}},
           {"t_nul2", {}},     // not a whole token
           {"x" + plain, {}},  // nor is an identifier inside a longer number
           {"t_plain and t_bytes", {0, 2}},
           {"t_bytes " + kSets[2].set.student_id, {2}},  // one student named twice
       }) {
    EXPECT_EQ(names.in(c.text), c.named) << c.text;
  }
}

// A zip or tar made with libarchive from (name, content) pairs; a content
// starting with "->" makes a symbolic link to the rest.
void make_archive(const std::string& path, bool zip,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  struct archive* out = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(out);
  } else {
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
  }
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    if (content.rfind("->", 0) == 0) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, content.substr(2).c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    }
    archive_entry_set_perm(entry, 0755);
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
    if (content.rfind("->", 0) != 0) archive_write_data(out, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

class Collect : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    fs::create_directories(path("subs"));
    fs::create_directories(path("scratch/unpacked"));
  }
  std::vector<login_check::Submission> collect(const login_check::UnpackLimits& limits = {}) {
    skipped_.clear();
    return login_check::collect_submissions(path("subs"), kSets, index_, path("scratch/unpacked"),
                                            skipped_, limits);
  }
  std::string skipped() const {
    std::string all;
    for (const std::string& line : skipped_) all += line + "\n";
    return all;
  }
  std::string build(std::size_t set) const {
    return test::read_file(test::test_build(kSets[set].name));
  }
  login_check::BlockIndex index_{kSets};
  std::vector<std::string> skipped_;
};

// A platform's download: a folder per student named after the person and
// ids, the build at any depth or in an archive, other files beside it.
TEST_F(Collect, FindsEachStudentsBuildByFolderNameAndContent) {
  const std::string ada =
      "subs/Ada Lovelace_" + kSets[0].set.student_id + "_assignsubmission_file_";
  fs::create_directories(path(ada + "/deeper"));
  write(ada + "/deeper/my_program", build(0), 0755);
  write(ada + "/README.txt", "how I did it");
  const std::string nul = "subs/Nul Person_" + kSets[1].set.student_id + "_assignsubmission_file_";
  fs::create_directories(path(nul));
  make_archive(path(nul + "/work.zip"), true,
               {{"work/notes.txt", "notes"}, {"work/crackme", build(1)}});
  // In no student's folder: placed by whose block it holds.
  fs::create_directories(path("subs/Someone_99_assignsubmission_file_"));
  write("subs/Someone_99_assignsubmission_file_/a.out", build(2), 0755);

  auto found = collect();
  ASSERT_EQ(found.size(), 3u) << skipped();
  EXPECT_EQ(found[0].own, 0u);
  EXPECT_EQ(test::read_file(found[0].file), build(0));
  EXPECT_EQ(found[0].found_as, "handed in as " + ada.substr(5) + "/deeper/my_program");
  EXPECT_EQ(found[0].others, ada.substr(5) + "/README.txt");
  EXPECT_EQ(found[1].own, 1u);
  EXPECT_EQ(test::read_file(found[1].file), build(1));
  EXPECT_EQ(found[1].found_as, "handed in as " + nul.substr(5) + "/work.zip:work/crackme");
  EXPECT_EQ(found[1].others, nul.substr(5) + "/work.zip:work/notes.txt");
  EXPECT_EQ(found[2].own, 2u);
  EXPECT_NE(found[2].found_as.find("placed by its content alone"), std::string::npos);
}

// What an archive may not do: write outside the scratch folder, plant a
// link, or expand without end. The first two are left out and named; an
// archive past a limit is refused whole.
struct Hostile {
  const char* what;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string says;  // on the list of skipped files, if anything is
  bool graded;       // the build in it is still found
};
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }
class HostileArchive : public Collect, public testing::WithParamInterface<Hostile> {};

TEST_P(HostileArchive, StaysInItsFolderAndWithinItsLimits) {
  const Hostile& c = GetParam();
  fs::create_directories(path("subs/t_plain"));
  auto entries = c.entries;
  for (auto& entry : entries)
    if (entry.second == "BUILD") entry.second = build(0);
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "zip" : "tar.gz");
    std::string archive = path(zip ? "subs/t_plain/a.zip" : "subs/t_plain/a.tar.gz");
    make_archive(archive, zip, entries);
    login_check::UnpackLimits limits;
    limits.entries = 4;
    auto found = collect(limits);
    fs::remove(archive);
    EXPECT_EQ(found.size(), c.graded ? 1u : 0u) << skipped();
    if (!c.says.empty()) {
      EXPECT_NE(skipped().find(c.says), std::string::npos) << skipped();
    }
    // Nothing was written but numbered files in the scratch folder.
    EXPECT_FALSE(fs::exists(path("escaped")));
    EXPECT_FALSE(fs::exists(path("scratch/escaped")));
    for (const auto& entry : fs::recursive_directory_iterator(path("scratch"))) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
      if (entry.is_regular_file()) {
        EXPECT_EQ(entry.path().filename().string().find_first_not_of("0123456789"),
                  std::string::npos)
            << entry.path();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileArchive,
    testing::Values(Hostile{"a path that leaves the folder",
                            {{"../../escaped", "BUILD"}, {"/etc/escaped", "x"}},
                            "",
                            true},
                    Hostile{"a link",
                            {{"escaped", "->/etc/passwd"}, {"build", "BUILD"}},
                            ":escaped: not a plain file (a link or a device); not unpacked",
                            true},
                    Hostile{"too many entries",
                            {{"1", "BUILD"}, {"2", "x"}, {"3", "x"}, {"4", "x"}, {"5", "x"}},
                            "holds more than 4 entries; not unpacked",
                            false},
                    Hostile{"a bomb",
                            // Zeros compress about a thousand to one, whatever size the build is.
                            {{"zeros", std::string(std::size_t{32} << 20, '\0')}},
                            "unpacks to more than",
                            false}),
    test::name_of<testing::TestParamInfo<Hostile>>);

}  // namespace
