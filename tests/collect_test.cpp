// Collecting handed-back files as platforms give them: folders named after
// people and ids, archives that try to leave their folder or never end.
#include "intake/collect.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>

#include "inspect/executable.h"
#include "sets/params.h"
#include "support/fixtures.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

namespace fs = std::filesystem;
using login_check::NamedSet;

const std::vector<NamedSet> kSetsOfThree = test::fixture_sets({"t_plain", "t_nul", "t_bytes"});

TEST(StudentNames, AreWholeTokensOfAFolderName) {
  login_check::StudentNames names(kSetsOfThree);
  const std::string& plain = kSetsOfThree[0].set.student_id;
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
           {"t_bytes " + kSetsOfThree[2].set.student_id, {2}},    // one student named twice
           {"T_Nul Person_1421736_assignsubmission_file_", {1}},  // as people write names
           {"T_BYTES.EXE", {2}},
       }) {
    EXPECT_EQ(names.in(c.text), c.named) << c.text;
  }
  // Names the staff give for a platform's, whatever their case.
  login_check::StudentNames aliased(kSetsOfThree, {{"Barbara Liskov", 2}, {"1421736", 1}});
  EXPECT_EQ(aliased.in("Barbara Liskov_99_assignsubmission_file_"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(aliased.in("barbara liskov"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(aliased.in("Someone_1421736_assignsubmission_file_"), (std::vector<std::size_t>{1}));
  EXPECT_EQ(aliased.in("Barbara Liskovic"), (std::vector<std::size_t>{}));
  // A username or student ID is a name as a whole: "x_t_nul" is someone
  // else's, though t_nul is a token of it.
  for (const Case& c : std::vector<Case>{
           {"t_nul", {1}},
           {"T_NUL", {1}},
           {"x_t_nul", {}},
           {"t_nul ", {}},
           {plain, {0}},
           {"barbara liskov", {2}},
           {"1421736", {1}},
       }) {
    EXPECT_EQ(aliased.exactly(c.text), c.named) << c.text;
  }
}

// The platform's number for the person, and the folder its feedback-files
// zip takes the person's files back in, from the download's name only:
// a folder as current versions name it, with a "_" after the plugin as
// older ones did, or a file of a download without folders.
TEST(PlatformNumber, IsTheDigitsBeforeTheSubmissionMark) {
  struct Case {
    const char *name, *number, *folder;
  };
  const Case kNames[] = {
      {"Ada Lovelace_1234567_assignsubmission_file", "1234567",
       "Ada Lovelace_1234567_assignsubmission_file"},
      {"Ada Lovelace_1234567_assignsubmission_file_", "1234567",
       "Ada Lovelace_1234567_assignsubmission_file_"},
      {"Ada Lovelace_1234567_assignsubmission_onlinetext_", "1234567",
       "Ada Lovelace_1234567_assignsubmission_onlinetext_"},
      {"Ada Lovelace_1234567_assignsubmission_file_login_check", "1234567",
       "Ada Lovelace_1234567_assignsubmission_file_"},
      {"Ada_Lovelace_7_assignsubmission_file_", "7", "Ada_Lovelace_7_assignsubmission_file_"},
      {"Ada Lovelace_1234567_assignsubmission_file.zip", "1234567", ""},  // no plugin's name
      {"Ada Lovelace_1234567_assignsubmission_", "1234567", ""},
      {"Ada Lovelace_12a_assignsubmission_file_", "", ""},  // not a number alone
      {"1234567_assignsubmission_file_", "", ""},           // no name before it
      {"Ada Lovelace__assignsubmission_file_", "", ""},
      {"ada.zip", "", ""},
  };
  for (const Case& c : kNames) {
    EXPECT_EQ(login_check::platform_number_in(c.name), c.number) << c.name;
    EXPECT_EQ(login_check::platform_folder_in(c.name), c.folder) << c.name;
  }
}

// A Canvas submissions download's names, as its zipper writes them
// (lib/content_zipper.rb: get_filename, add_upload_submission,
// add_text_or_url): the sortable name, "LATE" (older versions "late"),
// the user id, then the attachment id and the student's own file name,
// or text.html, link.html; "anon_ID" for an anonymous assignment.
TEST(CanvasName, IsTheSortableNameTheLateMarkAndTheUserId) {
  using K = login_check::CanvasName::Kind;
  struct Case {
    const char* name;
    bool canvas;
    K kind;
    const char *sortable, *user, *display;
    bool late;
  };
  const Case kNames[] = {
      {"lovelaceada_1201_9001_crackme", true, K::kFile, "lovelaceada", "1201", "crackme", false},
      {"hoppergrace_late_1203_9003_ada", true, K::kFile, "hoppergrace", "1203", "ada", true},
      {"hoppergrace_LATE_1203_9003_t_plain_2.exe", true, K::kFile, "hoppergrace", "1203",
       "t_plain_2.exe", true},
      {"torvaldslinus_1202_text.html", true, K::kText, "torvaldslinus", "1202", "", false},
      {"torvaldslinus_LATE_1202_link.html", true, K::kLink, "torvaldslinus", "1202", "", true},
      {"zo\xc3\xabngstr\xc3\xb6m_1204_9004_a_b_c", true, K::kFile, "zo\xc3\xabngstr\xc3\xb6m",
       "1204", "a_b_c", false},
      {"anon_k3x9q_9005_crackme", true, K::kFile, "", "anon_k3x9q", "crackme", false},
      {"LATE_anon_k3x9q_text.html", true, K::kText, "", "anon_k3x9q", "", true},
      // Other platforms' names, and names students choose.
      {"Ada Lovelace_1234567_assignsubmission_file_crackme", false, K::kFile, "", "", "", false},
      {"ada_1234567_assignsubmission_file_crackme", false, K::kFile, "", "", "", false},
      {"Ada_1201_9001_crackme", false, K::kFile, "", "", "", false},
      {"Lab1_alovelace_attempt_2026-01-10-09-00-00_login", false, K::kFile, "", "", "", false},
      {"ada_v2_final", false, K::kFile, "", "", "", false},
      {"ada_1201_notes.txt", false, K::kFile, "", "", "", false},
      {"ada_1201_9001_", false, K::kFile, "", "", "", false},
      {"_1201_9001_crackme", false, K::kFile, "", "", "", false},
      {"crackme", false, K::kFile, "", "", "", false},
  };
  for (const Case& c : kNames) {
    std::optional<login_check::CanvasName> name = login_check::canvas_name_in(c.name);
    ASSERT_EQ(name.has_value(), c.canvas) << c.name;
    if (!name) continue;
    EXPECT_EQ(name->kind, c.kind) << c.name;
    EXPECT_EQ(name->sortable, c.sortable) << c.name;
    EXPECT_EQ(name->user, c.user) << c.name;
    EXPECT_EQ(name->display, c.display) << c.name;
    EXPECT_EQ(name->late, c.late) << c.name;
  }
}

// A sortable name is a set's name, or one --names gives, as Canvas writes
// it: letters and digits only, as written or with the last word first.
// The headers of a small ELF64 file: e_type, and one program header of
// type `segment` (3 is PT_INTERP, which a program names and a library
// does not).
std::string elf(std::uint16_t type, std::uint32_t segment) {
  std::string head(64 + 56, '\0');
  head.replace(0, 6,
               "\x7f"
               "ELF\x02\x01");
  auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) head[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(16, type, 2);
  put(32, 64, 8);  // e_phoff
  put(54, 56, 2);  // e_phentsize
  put(56, 1, 2);   // e_phnum
  put(64, segment, 4);
  return head;
}
// A PE file's headers to its COFF characteristics.
std::string pe(std::uint16_t characteristics) {
  std::string head(0x40 + 24, '\0');
  head.replace(0, 2, "MZ");
  head[0x3c] = 0x40;
  head.replace(0x40, 4, std::string("PE\0\0", 4));
  head[0x40 + 22] = static_cast<char>(characteristics & 0xff);
  head[0x40 + 23] = static_cast<char>(characteristics >> 8);
  return head;
}

// A file that is no build is said what it is in the row; a library handed
// back beside a build (a launcher's, to preload) is a library, not "a
// program".
TEST(KindOfFile, SaysALibraryIsOne) {
  const std::pair<std::string, const char*> kCases[] = {
      {test::read_file(test::test_build("t_plain")).substr(0, 512), "a Linux program"},
      {elf(2, 1), "a Linux program"},     // ET_EXEC
      {elf(3, 3), "a Linux program"},     // a PIE, with its interpreter
      {elf(3, 1), "a Linux library"},     // a shared object
      {pe(0x0102), "a Windows program"},  // executable, 32-bit machine
      {pe(0x2102), "a Windows DLL"},      // IMAGE_FILE_DLL
      {"#!/bin/sh\nexec ./build\n", "a script"},
  };
  for (const auto& [head, kind] : kCases) EXPECT_EQ(login_check::kind_of_file(head), kind) << kind;
}

// A program packed to unpack itself is told by the packer's marks in its
// first pages; the build, a script, and text that merely names UPX, not.
TEST(UnpacksItself, IsToldByThePackersMarks) {
  const std::string build = test::read_file(test::test_build("t_plain"));
  std::string packed = build;
  packed.replace(0x100, 4, "UPX!");
  std::string sections = elf(2, 1) + "UPX0" + std::string(36, '\0') + "UPX1";
  const std::pair<std::string, bool> kCases[] = {
      {build, false},
      {packed, true},
      {sections, true},
      {pe(0x0102) + "UPX!", true},
      {"#!/bin/sh\n# UPX!\n", false},
      {"notes on UPX! and UPX0, UPX1", false},
  };
  for (const auto& [content, packs] : kCases)
    EXPECT_EQ(login_check::unpacks_itself(content), packs) << content.substr(0, 16);
}

TEST(StudentNames, SortableIsANameAsCanvasWritesIt) {
  login_check::StudentNames names(
      kSetsOfThree, {{"Ada Lovelace", 0}, {"Grace Brewster Hopper", 1}, {"O'Brien, Flann", 2}});
  struct Case {
    std::string sortable;
    std::vector<std::size_t> named;
  };
  for (const Case& c : std::vector<Case>{
           {"lovelaceada", {0}},
           {"adalovelace", {0}},
           {"hoppergracebrewster", {1}},
           {"gracebrewsterhopper", {1}},
           {"brewstergracehopper", {}},  // not an order Canvas writes
           {"obrienflann", {2}},
           {"tplain", {0}},  // the set's own name, t_plain
           {"lovelace", {}},
           {"ada", {}},
           {"", {}},
       }) {
    EXPECT_EQ(names.sortable(c.sortable), c.named) << c.sortable;
  }
}

// A zip or tar made with libarchive from (name, content) pairs; a content
// starting with "->" makes a symbolic link to the rest.
void make_archive(const std::string& path, bool zip,
                  const std::vector<std::pair<std::string, std::string>>& entries, int format = 0,
                  int filter = ARCHIVE_FILTER_NONE) {
  struct archive* out = archive_write_new();
  if (format == ARCHIVE_FORMAT_AR_BSD) {
    // Not among the formats archive_write_set_format() takes by number.
    ASSERT_EQ(archive_write_set_format_ar_bsd(out), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter(out, filter), ARCHIVE_OK);
  } else if (format) {
    ASSERT_EQ(archive_write_set_format(out, format), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter(out, filter), ARCHIVE_OK);
  } else if (zip) {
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
    return login_check::collect_submissions(path("subs"), kSetsOfThree, index_,
                                            path("scratch/unpacked"), skipped_, limits);
  }
  std::string skipped() const {
    std::string all;
    for (const std::string& line : skipped_) all += line + "\n";
    return all;
  }
  std::string build(std::size_t set) const {
    return test::read_file(test::test_build(kSetsOfThree[set].name));
  }
  login_check::BlockIndex index_{kSetsOfThree};
  std::vector<std::string> skipped_;
};

// A platform's download: a folder per student named after the person and
// ids, the build at any depth or in an archive, other files beside it.
TEST_F(Collect, FindsEachStudentsBuildByFolderNameAndContent) {
  const std::string ada =
      "subs/Ada Lovelace_" + kSetsOfThree[0].set.student_id + "_assignsubmission_file_";
  fs::create_directories(path(ada + "/deeper"));
  write(ada + "/deeper/my_program", build(0), 0755);
  write(ada + "/README.txt", "how I did it");
  const std::string nul =
      "subs/Nul Person_" + kSetsOfThree[1].set.student_id + "_assignsubmission_file_";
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
  EXPECT_EQ(found[0].others, ada.substr(5) + "/README.txt (text)");
  EXPECT_EQ(found[1].own, 1u);
  EXPECT_EQ(test::read_file(found[1].file), build(1));
  EXPECT_EQ(found[1].found_as, "handed in as " + nul.substr(5) + "/work.zip:work/crackme");
  EXPECT_EQ(found[1].others, nul.substr(5) + "/work.zip:work/notes.txt (text)");
  EXPECT_EQ(found[2].own, 2u);
  EXPECT_NE(found[2].found_as.find("placed by its content alone"), std::string::npos);
}

// A download that hides who handed in what is said to be one, once, with
// what places it; its folders are placed by a --names line for their
// number, as any platform folder is.
TEST_F(Collect, AnAnonymousDownloadIsSaidToBeOne) {
  for (const char* folder : {"subs/Participant_1421736_assignsubmission_file",
                             "subs/Participant_1421737_assignsubmission_file"})
    fs::create_directories(path(folder));
  write("subs/Participant_1421736_assignsubmission_file/a.out", build(1), 0755);
  write("subs/anon_k3x9q_9001_crackme", build(2), 0755);
  skipped_.clear();
  auto found =
      login_check::collect_submissions(path("subs"), kSetsOfThree, index_, path("scratch/unpacked"),
                                       skipped_, {}, {{"1421736", 1}, {"anon_k3x9q", 2}});
  EXPECT_NE(skipped().find("3 entries of an anonymous download (blind marking)"), std::string::npos)
      << skipped();
  ASSERT_EQ(found.size(), 2u) << skipped();
  EXPECT_EQ(found[0].own, 1u);
  EXPECT_FALSE(found[0].by_content_alone);
  EXPECT_EQ(found[1].own, 2u);
  EXPECT_FALSE(found[1].by_content_alone);
}

// A team assignment's download (mod/assign/classes/downloader.php names
// a group's folder GROUP_ID_assignsubmission_file, and the members of no
// group "Default group_..."): a group's file is one member's build, so the
// download is refused, never placed by a member's name in a group's.
TEST_F(Collect, ATeamDownloadIsRefused) {
  for (const char* folder : {"subs/t_plain and friends_42_assignsubmission_file",
                             "subs/Default group_assignsubmission_file"})
    fs::create_directories(path(folder));
  write("subs/t_plain and friends_42_assignsubmission_file/a.out", build(1), 0755);
  try {
    collect();
    ADD_FAILURE() << "collected a team download";
  } catch (const login_check::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Default group_assignsubmission_file: the download of a "
                                         "team assignment"),
              std::string::npos)
        << e.what();
  }
}

// A link in a student's archive is never unpacked, and is said in their
// row, not only on the grader's terminal; an archive of a link alone
// leaves nothing to run, and says why.
TEST_F(Collect, ALinkInAnArchiveIsSaidInTheRow) {
  fs::create_directories(path("subs/t_plain"));
  make_archive(path("subs/t_plain/work.zip"), true,
               {{"work/crackme", build(0)}, {"work/lib", "->/etc/passwd"}});
  fs::create_directories(path("subs/t_nul"));
  make_archive(path("subs/t_nul/work.zip"), true, {{"work/crackme", "->/bin/true"}});
  auto found = collect();
  ASSERT_EQ(found.size(), 2u) << skipped();
  EXPECT_EQ(found[0].own, 0u);
  EXPECT_EQ(found[0].others,
            "t_plain/work.zip:work/lib (a link or a device in the archive, not unpacked)");
  EXPECT_EQ(found[1].own, 1u);
  EXPECT_TRUE(found[1].file.empty());
  EXPECT_EQ(found[1].problem, "a link or a device in the archive, not unpacked");
  EXPECT_NE(skipped().find("t_nul/work.zip:work/crackme: not a plain file"), std::string::npos)
      << skipped();
}

// Archives inside archives, as students zip a folder that holds a zip:
// opened to a small depth under the same limits, and any deeper one named.
TEST_F(Collect, OpensArchivesInsideArchivesToASmallDepth) {
  // The build inside `depth` archives, zip and tar.gz in turn.
  auto nested = [&](const std::string& at, std::size_t depth) {
    std::string name = "a.out", content = build(1);
    for (std::size_t k = 0; k < depth; ++k) {
      bool zip = k % 2 == 0;
      std::string archive = path("scratch/nest" + std::to_string(k));
      make_archive(archive, zip, {{name, content}});
      content = test::read_file(archive);
      name = "inner" + std::to_string(k) + (zip ? ".zip" : ".tar.gz");
      fs::remove(archive);
    }
    fs::create_directories(fs::path(path(at)).parent_path());
    write(at, content);
  };
  nested("subs/t_nul/work.zip", 3);
  auto found = collect();
  ASSERT_EQ(found.size(), 1u) << skipped();
  EXPECT_EQ(test::read_file(found[0].file), build(1));
  EXPECT_EQ(found[0].found_as, "handed in as t_nul/work.zip:inner1.tar.gz:inner0.zip:a.out");
  // Only the build is left of it on disk.
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(path("scratch/unpacked")))
    kept += !!entry.is_regular_file();
  EXPECT_EQ(kept, 1u);

  fs::remove_all(path("subs/t_nul"));
  nested("subs/t_nul/work.zip", 4);
  found = collect();
  ASSERT_EQ(found.size(), 1u) << skipped();
  EXPECT_TRUE(found[0].file.empty());
  EXPECT_EQ(found[0].problem, "an archive inside 3 archives; not opened");
  EXPECT_EQ(found[0].found_as, "handed in as t_nul/work.zip:inner2.zip:inner1.tar.gz:inner0.zip");
}

// A Windows build zipped with its DLL, as the course's own archive holds
// them: the DLL goes beside the build, whatever the case of its name.
TEST_F(Collect, AWindowsBuildComesWithItsDll) {
  fs::create_directories(path("subs/t_nul"));
  make_archive(path("subs/t_nul/handout.zip"), true,
               {{"LIBCRYPTO-3-X64.DLL", "the DLL"}, {"t_nul.exe", build(1)}});
  auto found = collect();
  ASSERT_EQ(found.size(), 1u) << skipped();
  EXPECT_EQ(test::read_file(found[0].file), build(1));
  ASSERT_FALSE(found[0].dll.empty());
  EXPECT_EQ(test::read_file(found[0].dll), "the DLL");
  EXPECT_EQ(found[0].others, "");
  // Both are the grader's own numbered files, removed once graded.
  EXPECT_EQ(found[0].unpacked.size(), 2u);
}

// Every archive format the grader reads, each holding the build.
struct Format {
  const char* what;
  int format;
  int filter;
};
void PrintTo(const Format& c, std::ostream* os) { *os << c.what; }
class ArchiveFormat : public Collect, public testing::WithParamInterface<Format> {};

TEST_P(ArchiveFormat, IsUnpackedAndItsBuildFound) {
  const Format& c = GetParam();
  fs::create_directories(path("subs/t_nul"));
  make_archive(path("subs/t_nul/handed-in"), false, {{"build", build(1)}, {"notes", "n"}}, c.format,
               c.filter);
  auto found = collect();
  ASSERT_EQ(found.size(), 1u) << skipped();
  EXPECT_EQ(found[0].problem, "");
  EXPECT_EQ(test::read_file(found[0].file), build(1));
  EXPECT_EQ(found[0].found_as, "handed in as t_nul/handed-in:build");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveFormat,
    testing::Values(Format{"7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE},
                    Format{"cpio", ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, ARCHIVE_FILTER_NONE},
                    Format{"iso9660", ARCHIVE_FORMAT_ISO9660, ARCHIVE_FILTER_NONE},
                    Format{"ar", ARCHIVE_FORMAT_AR_BSD, ARCHIVE_FILTER_NONE},
                    Format{"tar in xz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ},
                    Format{"tar in bzip2", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_BZIP2},
                    Format{"zip in lzip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_LZIP}),
    test::name_of<testing::TestParamInfo<Format>>);

// Files that are archives the grader cannot read, or no archive at all.
TEST_F(Collect, AnArchiveThatCannotBeReadIsSaidToBeOneAndNeverRun) {
  fs::create_directories(path("subs/t_nul"));
  fs::create_directories(path("subs/t_bytes"));
  write("subs/t_nul/work.7z", std::string("7z\xbc\xaf\x27\x1c", 6) + "not much after", 0755);
  write("subs/t_bytes/crackme.gz", std::string("\x1f\x8b", 2) + "damaged", 0755);
  auto found = collect();
  ASSERT_EQ(found.size(), 2u) << skipped();
  for (const auto& submission : found) {
    EXPECT_EQ(submission.file, "");
    EXPECT_EQ(submission.problem.rfind("an archive that cannot be read", 0), 0u)
        << submission.problem;
  }
  // A compressed lone file is the file it holds.
  fs::remove(path("subs/t_bytes/crackme.gz"));
  make_archive(path("subs/t_bytes/crackme.gz"), false, {{"data", build(2)}}, ARCHIVE_FORMAT_RAW,
               ARCHIVE_FILTER_GZIP);
  found = collect();
  ASSERT_EQ(found.size(), 2u) << skipped();
  EXPECT_EQ(found[1].problem, "");
  EXPECT_EQ(test::read_file(found[1].file), build(2));
}

// Everything unpacked in a run shares one budget on disk, and only what is
// still to be graded stays there once collected.
TEST_F(Collect, UnpackedFilesKeepToTheRunsBudget) {
  // Notes that do not compress, so that no archive is refused as a bomb.
  std::mt19937 random(7);
  std::string filler(std::size_t{200} << 10, ' ');
  for (char& c : filler) c = static_cast<char>('a' + random() % 26);
  for (std::size_t i = 0; i < 8; ++i) {
    std::string folder = "subs/Person " + std::to_string(i) + "_assignsubmission_file_";
    fs::create_directories(path(folder));
    make_archive(path(folder + "/w.zip"), true,
                 {{"notes.txt", filler + std::to_string(i)}, {"a.out", build(i % 3)}});
  }
  login_check::UnpackLimits limits;
  limits.run_total = std::size_t{1} << 20;
  auto found = collect(limits);
  std::size_t refused = 0;
  for (const auto& submission : found) refused += !submission.problem.empty();
  EXPECT_GT(refused, 0u);
  EXPECT_NE(found.back().problem.find("would pass 1 MiB"), std::string::npos)
      << found.back().problem;
  // What stays on disk is only what is to be graded.
  std::size_t on_disk = 0, kept = 0;
  for (const auto& entry : fs::directory_iterator(path("scratch/unpacked"))) {
    on_disk += fs::file_size(entry.path());
    ++kept;
  }
  std::size_t to_grade = 0;
  for (const auto& submission : found) to_grade += submission.unpacked.size();
  EXPECT_EQ(kept, to_grade);
  EXPECT_LE(on_disk, limits.run_total);
}

// One student's junk archives, each within an archive's limits, take
// their own share and no more: every classmate's build is still unpacked,
// and the refusal is said in that student's row alone.
TEST_F(Collect, OneStudentsArchivesTakeOnlyTheirShare) {
  std::mt19937 random(11);
  auto junk = [&](std::size_t size) {
    std::string bytes(size, ' ');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  // Sized from the builds, which a sanitizer makes a hundred times larger:
  // a share of whole MiB above what a classmate needs, and a run's budget
  // that holds the hoarder's share and both classmates but not all the
  // junk beside them.
  const std::size_t notes = std::size_t{100} << 10;
  const std::size_t need = std::max(build(0).size(), build(1).size()) + notes;
  login_check::UnpackLimits limits;
  limits.student_total = (need & ~((std::size_t{1} << 20) - 1)) + (std::size_t{1} << 20);
  limits.run_total = limits.student_total + 2 * need + (std::size_t{64} << 10);
  // Named to come first, so that the junk is unpacked before the others.
  const std::string hoarder =
      "subs/Aaron " + kSetsOfThree[2].set.student_id + "_assignsubmission_file_";
  fs::create_directories(path(hoarder));
  for (int i = 0; i < 6; ++i) {
    make_archive(path(hoarder + "/junk" + std::to_string(i) + ".zip"), true,
                 {{"j", junk(std::size_t{600} << 10)}});
  }
  for (std::size_t s : {std::size_t{0}, std::size_t{1}}) {
    std::string folder =
        "subs/Person " + kSetsOfThree[s].set.student_id + "_assignsubmission_file_";
    fs::create_directories(path(folder));
    make_archive(path(folder + "/w.zip"), true, {{"notes.txt", junk(notes)}, {"a.out", build(s)}});
  }
  auto found = collect(limits);
  ASSERT_EQ(found.size(), 3u) << skipped();
  for (const auto& submission : found) {
    if (submission.own == 2) {
      EXPECT_NE((submission.problem + submission.others)
                    .find("it and the archives handed in beside it would unpack to more than " +
                          std::to_string(limits.student_total >> 20) + " MiB"),
                std::string::npos)
          << submission.problem << submission.others;
    } else {
      EXPECT_FALSE(submission.file.empty()) << submission.problem;
      EXPECT_EQ(submission.others.find("not unpacked"), std::string::npos) << submission.others;
    }
  }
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
  for (auto& entry : entries) {
    if (entry.second == "BUILD") entry.second = build(0);
    // Made here, not in the table: every process of this test program
    // builds the table, and copies of a 32 MiB string made each start slow.
    if (entry.second == "ZEROS") entry.second.assign(std::size_t{32} << 20, '\0');
  }
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "zip" : "tar.gz");
    std::string archive = path(zip ? "subs/t_plain/a.zip" : "subs/t_plain/a.tar.gz");
    make_archive(archive, zip, entries);
    login_check::UnpackLimits limits;
    limits.entries = 4;
    auto found = collect(limits);
    fs::remove(archive);
    // A refused archive is the student's row's to tell, never run.
    ASSERT_EQ(found.size(), 1u) << skipped();
    EXPECT_EQ(found[0].file.empty(), !c.graded) << found[0].problem;
    if (!c.says.empty()) {
      EXPECT_NE((skipped() + found[0].problem).find(c.says), std::string::npos)
          << skipped() << found[0].problem;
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
                            "more than 4 entries; not unpacked",
                            false},
                    Hostile{"a bomb",
                            // Zeros compress about a thousand to one, whatever size the build is.
                            {{"zeros", "ZEROS"}},
                            "unpacks to more than",
                            false}),
    test::name_of<testing::TestParamInfo<Hostile>>);

}  // namespace
