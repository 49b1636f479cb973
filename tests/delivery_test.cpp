// The delivery as built: every executable holds its own set and nothing else
// that identifies its student, and the sets are pairwise distinct.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "sets/params.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// Pairs each parameter file in the sets folder with the executable of the same name in the
// delivery folder, then checks the two against each other. The tests share no state: each one
// calls delivery() and reads the folder afresh. Some look only at the parsed sets, one searches
// the executable's raw bytes, and the last runs it.
struct Build {
  std::string name;
  login_check::ParamSet set;
  std::string executable;
};

std::vector<Build> delivery() {
  std::vector<Build> builds;
  for (const auto& entry : fs::directory_iterator(LOGIN_CHECK_SETS_DIR)) {
    if (entry.path().extension() != ".params") continue;
    // The stem links the two folders: login_check_01.params belongs to the executable
    // login_check_01.
    std::string name = entry.path().stem();
    builds.push_back({name, login_check::read_params_file(entry.path()),
                      std::string(LOGIN_CHECK_DELIVERY_DIR) + "/" + name});
  }
  // Directory iteration has no specified order, so sorting keeps failures in the same order from
  // run to run.
  std::sort(builds.begin(), builds.end(),
            [](const Build& a, const Build& b) { return a.name < b.name; });
  return builds;
}

using login_check::count_occurrences;

TEST(Delivery, TheTenBuildsHaveTheirLengths) {
  // The table below fits only the project's own sets, so other folders skip this test.
  if (!LOGIN_CHECK_OWN_DELIVERY) GTEST_SKIP() << "built from another folder of sets";
  const std::map<std::string, std::pair<std::size_t, std::size_t>> lengths = {
      {"login_check_01", {56, 63}}, {"login_check_02", {35, 65}}, {"login_check_03", {35, 126}},
      {"login_check_04", {31, 73}}, {"login_check_05", {34, 86}}, {"login_check_06", {21, 108}},
      {"login_check_07", {39, 68}}, {"login_check_08", {59, 79}}, {"login_check_09", {65, 69}},
      {"login_check_10", {52, 93}}};
  std::vector<Build> builds = delivery();
  ASSERT_EQ(builds.size(), lengths.size());
  bool leading_zero = false;
  for (const Build& build : builds) {
    SCOPED_TRACE(build.name);
    // Must stay an assertion, because at() below throws on an unknown name. With equal counts and
    // unique file names, it also means no listed build is absent.
    ASSERT_EQ(lengths.count(build.name), 1u);
    EXPECT_EQ(build.set.digest_offset, lengths.at(build.name).first);
    EXPECT_EQ(build.set.trailing_length, lengths.at(build.name).second);
    leading_zero |= build.set.student_id[0] == '0';
  }
  EXPECT_TRUE(leading_zero) << "no identifier shows a leading zero";
}

TEST(Delivery, IdentifiersAndDigestsAreDistinct) {
  std::set<std::string> ids, digests;
  for (const Build& build : delivery()) {
    // insert() reports false for a value already present, so the build named is the later of the
    // two in name order.
    EXPECT_TRUE(ids.insert(build.set.student_id).second) << build.name;
    EXPECT_TRUE(digests.insert(login_check::to_hex(build.set.digest)).second) << build.name;
  }
}

TEST(Delivery, EachExecutableHoldsItsBlockOnceAndItsIdentifierOnlyInTheGreeting) {
  for (const Build& build : delivery()) {
    SCOPED_TRACE(build.name);
    std::string binary = test::read_file(build.executable);
    std::string block = login_check::credential_block_bytes(build.set);
    // For login_check_01 this is 56 + 20 + 63 = 139 bytes, 20 being the digest.
    EXPECT_EQ(block.size(), build.set.digest_offset + 20 + build.set.trailing_length);
    EXPECT_EQ(count_occurrences(binary, block), 1u);
    // The digest lives only inside the block, never as a copy of its own.
    std::string digest(build.set.digest.begin(), build.set.digest.end());
    EXPECT_EQ(count_occurrences(binary, digest), 1u);
    EXPECT_EQ(count_occurrences(binary, "Hi Student ID " + build.set.student_id + "!"), 1u);
    // The greeting counted above already contains the identifier, so a total of one rules out any
    // copy elsewhere.
    EXPECT_EQ(count_occurrences(binary, build.set.student_id), 1u);
  }
}

TEST(Delivery, EachDeniesAWrongPasswordWithoutShowingItsIdentifier) {
  for (const Build& build : delivery()) {
    SCOPED_TRACE(build.name);
    test::RunResult result = test::run(build.executable, "not-the-password\n");
    // Comparing the whole output, not searching it, is what excludes the identifier or any other
    // extra text.
    EXPECT_EQ(result.out, test::kTitle + test::kPrompt + test::kDenied);
    EXPECT_EQ(result.exit_code, 0);
  }
}

}  // namespace
