#include "handout/handout_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/fixtures.h"

namespace {

using login_check::CompressedEntry;
using login_check::ZipEntry;

// Byte 100 is random; byte 1600 is 1, because 1600 % 1024 = 576 falls in the repeated half and
// 1600 / 1024 = 1.
std::string noise(std::size_t size, unsigned seed) {
  // The seed is the entry's index, so a mismatch comes back on the next run.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Half random, half repeated: both stored and well-compressed stretches.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = i % 1024 < 512 ? static_cast<char>(random()) : static_cast<char>(i / 1024);
  return bytes;
}

// Entries compressed once and joined are the bytes libarchive writes for
// the same entries in one go, wherever the shared entry falls.
struct Joined {
  std::string what;
  std::vector<std::string> names;  // in archive order
  // One size per name: the test pairs them by position.
  std::vector<std::size_t> sizes;
};
void PrintTo(const Joined& c, std::ostream* os) { *os << c.what; }
class JoinedEntries : public testing::TestWithParam<Joined> {};

TEST_P(JoinedEntries, AreTheBytesOfOneArchive) {
  const Joined& c = GetParam();
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < c.sizes.size(); ++i)
    contents.push_back(noise(c.sizes[i], static_cast<unsigned>(i)));
  std::vector<ZipEntry> entries;
  // Modes alternate between 0755 and 0644, so the join has to keep each entry's own permissions.
  for (std::size_t i = 0; i < c.names.size(); ++i)
    entries.push_back({c.names[i], contents[i], i % 2 ? 0644u : 0755u});
  std::vector<CompressedEntry> compressed;
  for (const ZipEntry& entry : entries) compressed.emplace_back(entry, "test.zip");
  std::vector<const CompressedEntry*> pointers;
  // Addresses are taken only once the vector is full, since growing it may move its elements.
  for (const CompressedEntry& entry : compressed) pointers.push_back(&entry);
  EXPECT_EQ(login_check::join_entries(pointers, "test.zip"),
            login_check::zip_archive(entries, "test.zip"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinedEntries,
    testing::Values(
        Joined{"a build alone", {"ada"}, {10720}},
        Joined{"the DLL after the build", {"brian.exe", "libcrypto-3-x64.dll"}, {948224, 300000}},
        Joined{"the DLL before the build", {"libcrypto-3-x64.dll", "zoe.exe"}, {300000, 948224}},
        Joined{"an empty entry", {"a", "b", "c"}, {0, 5, 0}}),
    test::name_of<testing::TestParamInfo<Joined>>);

// Every name a zip of the tools holds stays inside the folder it is
// unpacked into, under either separator; a part of outside origin is made
// so, keeping what is safe (the platform's import finds a folder by the
// number between its first two "_", which stay where they were).
TEST(ZipNames, StayInsideTheFolderTheyAreUnpackedInto) {
  struct Case {
    const char* name;
    bool safe;
    const char* part;  // zip_safe_part() of it
  };
  const Case kNames[] = {
      {"Ada Lovelace_1234567_assignsubmission_file/feedback.html", true,
       "Ada Lovelace_1234567_assignsubmission_file feedback.html"},
      {"Zo\xc3\xab_1_assignsubmission_file", true, "Zo\xc3\xab_1_assignsubmission_file"},
      {"ada.zip", true, "ada.zip"},
      {"..\\..\\..\\Users\\Public\\brian_1421737_assignsubmission_file_", false,
       "Users Public brian_1421737_assignsubmission_file_"},
      {"../brian", false, "brian"},
      {"a/../b", false, "a .. b"},
      {"/etc/passwd", false, "etc passwd"},
      {"C:\\Users\\x", false, "C  Users x"},
      {"C:x", false, "C x"},
      {"a\nb", false, "a b"},
      {"a\x7f", false, "a "},
      {"a//b", false, "a  b"},
      {"./a", false, "a"},
      {"..", false, "_"},
      {"", false, "_"},
  };
  for (const Case& c : kNames) {
    EXPECT_EQ(login_check::zip_name_is_safe(c.name), c.safe) << c.name;
    EXPECT_EQ(login_check::zip_safe_part(c.name), c.part) << c.name;
    EXPECT_TRUE(login_check::zip_name_is_safe(login_check::zip_safe_part(c.name))) << c.name;
  }
  try {
    login_check::zip_archive({{"../escape", "x", 0644}}, "out.zip");
    ADD_FAILURE() << "wrote an entry named ../escape";
  } catch (const login_check::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "out.zip: cannot add ../escape: a name that would leave the folder it is unpacked "
              "into");
  }
}

// A name that is not ASCII is flagged UTF-8 (general-purpose bit 11), in
// its local header and in the central directory, so that an extractor
// does not read it in a legacy code page; an ASCII one is not.
TEST(ZipNames, ThatAreNotAsciiAreFlaggedUtf8) {
  for (const auto& [name, flagged] :
       {std::pair{std::string("Zo\xc3\xab_1_assignsubmission_file/feedback.html"), true},
        std::pair{std::string("ada_1_assignsubmission_file/feedback.html"), false}}) {
    const std::string zip = login_check::zip_archive({{name, "page", 0644}}, "out.zip");
    auto flags_at = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(zip[at]) |
                                   static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ((flags_at(6) & 0x800) != 0, flagged) << name;
    EXPECT_EQ(zip.compare(30, name.size(), name), 0) << name;  // the bytes as given
    const std::size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    EXPECT_EQ((flags_at(central + 8) & 0x800) != 0, flagged) << name;
  }
}

}  // namespace
