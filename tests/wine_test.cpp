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
// again in a fresh folder; two are reported. Once made, the services a console program never uses
// are set not to start, each by a `reg add`, and what starts for nothing all the same is removed by
// two `reg delete`s, which may fail: the prefix works without. A stand-in for wine fails its first
// `fails` boots, then makes a registry; it fails every `reg` whose verb is `reg_fails`.
struct Boot {
  const char* what;
  int fails;
  bool registry;
  const char* reg_fails;  // "add", "delete" or ""
  std::string starts;     // the stand-in's log of its starts, by command
  std::string error;      // empty when the prefix is made
};
void PrintTo(const Boot& c, std::ostream* os) { *os << c.what; }
class WinePrefix : public test::ScratchDirTest, public testing::WithParamInterface<Boot> {};

TEST_P(WinePrefix, IsTriedOnceMoreBeforeItIsReported) {
  const Boot& c = GetParam();
  std::string wine =
      write("wine",
            "#!/bin/sh\n"
            "log=\"$(dirname \"$0\")/starts\"\n"
            "if [ \"$1\" = reg ]; then echo \"$1 $2\"; else echo \"$1\"; fi >> \"$log\"\n"
            "mkdir -p \"$WINEPREFIX\"\n"
            "if [ \"$1\" = reg ]; then [ \"$2\" = \"" +
                std::string(c.reg_fails) +
                "\" ] && exit 1; exit 0; fi\n"
                "[ $(grep -c wineboot \"$log\") -le " +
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
  EXPECT_EQ(error, c.error.empty() ? "" : prefix + ": " + c.error);
  EXPECT_EQ(test::read_file(path("starts")), c.starts);
  // Nothing of a failed try is left beside the prefix.
  for (const auto& entry : fs::directory_iterator(path("work"))) {
    EXPECT_EQ(entry.path(), prefix);
  }
}

std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}
const std::string kSetUp = repeated("reg add\n", 8) + repeated("reg delete\n", 2);

INSTANTIATE_TEST_SUITE_P(
    Boots, WinePrefix,
    testing::Values(
        Boot{"made at once", 0, true, "", "wineboot\n" + kSetUp, ""},
        Boot{"made on the second try", 1, true, "", "wineboot\nwineboot\n" + kSetUp, ""},
        Boot{"made though nothing could be removed", 0, true, "delete", "wineboot\n" + kSetUp, ""},
        Boot{"fails twice", 2, true, "", "wineboot\nwineboot\n",
             "wine could not make a prefix (wineboot exit status 53, then again exit status 53)"},
        Boot{"makes no registry", 0, false, "", "wineboot\nwineboot\n",
             "wine could not make a prefix (wineboot made no registry, then again made no "
             "registry)"},
        Boot{"its services cannot be set", 0, true, "add", "wineboot\nreg add\n",
             "wine could not set its services not to start (reg add exit status 1)"}),
    test::name_of<testing::TestParamInfo<Boot>>);

}  // namespace
