// Making a wine prefix, against a stand-in for wine.
#include "runner/wine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// wine's first start in a new prefix may fail at once on a busy machine, so one failure is tried
// again in a fresh folder; two are reported. A stand-in for wine fails its first `fails` boots,
// then makes a registry.
struct Boot {
  const char* what;
  int fails;
  bool registry;
  const char* boots;  // the stand-in's log of its starts
  std::string error;  // empty when the prefix is made
};
void PrintTo(const Boot& c, std::ostream* os) { *os << c.what; }
class WinePrefix : public test::ScratchDirTest, public testing::WithParamInterface<Boot> {};

TEST_P(WinePrefix, IsTriedOnceMoreBeforeItIsReported) {
  const Boot& c = GetParam();
  std::string wine =
      write("wine",
            "#!/bin/sh\n"
            "echo boot >> \"$(dirname \"$0\")/boots\"\n"
            "mkdir -p \"$WINEPREFIX\"\n"
            "[ $(wc -l < \"$(dirname \"$0\")/boots\") -le " +
                std::to_string(c.fails) + " ] && exit 53\n" +
                (c.registry ? "touch \"$WINEPREFIX/system.reg\"\n" : "") + "exit 0\n",
            0755);
  std::string prefix = path("work/wine-template");
  fs::create_directory(path("work"));
  std::string error;
  try {
    login_check::make_wine_prefix(wine, prefix);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error,
            c.error.empty() ? "" : prefix + ": wine could not make a prefix (" + c.error + ")");
  EXPECT_EQ(test::read_file(path("boots")), c.boots);
  // Nothing of a failed try is left beside the prefix.
  for (const auto& entry : fs::directory_iterator(path("work"))) {
    EXPECT_EQ(entry.path(), prefix);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boots, WinePrefix,
    testing::Values(Boot{"made at once", 0, true, "boot\n", ""},
                    Boot{"made on the second try", 1, true, "boot\nboot\n", ""},
                    Boot{"fails twice", 2, true, "boot\nboot\n",
                         "wineboot exit status 53, then again exit status 53"},
                    Boot{"makes no registry", 0, false, "boot\nboot\n",
                         "wineboot made no registry, then again made no registry"}),
    test::name_of<testing::TestParamInfo<Boot>>);

}  // namespace
