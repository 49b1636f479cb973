/*
 * Compresses archive entries one by one, joins them, and expects exactly the bytes that
 * zip_archive makes from the same entries in one go. Each row gives names and sizes, noise fills
 * the contents, and both ways take the same list of entries.
 */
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

}  // namespace
