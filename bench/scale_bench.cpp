// The staff workflow for a class of made-up students, stage by stage, as
// the README runs it: sets from the roster, configure and build of the
// delivery, the verifier with the roster, grading a full answers file.
// Prints the wall time of each stage against its goal.
//
//   login_check_scale_bench [STUDENTS]   (default 1000)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measure.h"

namespace {

namespace fs = std::filesystem;

struct Stage {
  const char* what;
  double goal;  // seconds of wall time, 0 for none
};

void report(const Stage& stage, const bench::Usage& usage) {
  if (usage.status != 0) {
    std::fprintf(stderr, "login_check_scale_bench: %s failed (status %d)\n", stage.what,
                 usage.status);
    std::exit(1);
  }
  std::printf("| %-40s | %8.2f s | %8.2f CPU s | %s\n", stage.what, usage.wall, usage.cpu,
              stage.goal > 0 ? (std::string(usage.wall < stage.goal ? "met" : "MISS") +
                                " (goal < " + std::to_string(static_cast<int>(stage.goal)) + " s)")
                                   .c_str()
                             : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t students = argc > 1 ? std::stoul(argv[1]) : 1000;
  std::string work = fs::temp_directory_path() / "login_check_scale_bench";
  fs::remove_all(work);
  fs::create_directories(work + "/private");
  // Made-up students with made-up passwords, kept private all the same.
  std::string roster = work + "/private/roster.tsv";
  std::string answers = work + "/private/answers.tsv";
  {
    std::ofstream r(roster), a(answers);
    auto password = [](std::size_t i) { return "Scale-" + std::to_string(i) + "-pw"; };
    for (std::size_t i = 0; i < students; ++i) {
      std::string name = "student_" + std::to_string(i);
      char id[16];
      std::snprintf(id, sizeof id, "%08zu", 30'000'000 + i);
      r << name << '\t' << id << '\t' << password(i) << '\n';
      // Most right; of every ten, one silent, one wrong, one passed on.
      if (i % 10 == 3) continue;
      std::string answer = i % 10 == 5   ? "Scale-wrong"
                           : i % 10 == 7 ? password(i - 1)
                                         : password(i);
      a << name << '\t' << answer << '\n';
    }
  }
  chmod(roster.c_str(), 0600);
  chmod(answers.c_str(), 0600);

  const std::string tools = LOGIN_CHECK_TOOLS_DIR;  // this build's, for every stage
  const std::string build = work + "/build";
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("login_check scale benchmark: %zu students, %ld cores\n\n", students, cores);
  std::printf("| %-40s | %10s | %14s | %s\n", "stage", "wall", "CPU", "");
  std::printf("|%s|%s|%s|%s\n", std::string(42, '-').c_str(), std::string(12, '-').c_str(),
              std::string(16, '-').c_str(), "------");
  std::fflush(stdout);

  report({"sets from the roster", 0},
         bench::measure_tree(
             {tools + "/login_check_params", "--roster", roster, "--out-dir", work + "/sets"}));
  bench::Usage configure = bench::measure_tree({"cmake", "-S", LOGIN_CHECK_SOURCE_DIR, "-B", build,
                                                "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                                                "-DLOGIN_CHECK_BUILDS_DIR=" + work + "/sets"});
  report({"configure", 0}, configure);
  bench::Usage built = bench::measure_tree({"cmake", "--build", build});
  report({"build (the tools and every executable)", 0}, built);
  bench::Usage both = built;
  both.wall += configure.wall;
  both.cpu += configure.cpu;
  report({"configure and build together", 90}, both);
  report({"verify with the roster", 20},
         bench::measure_tree({tools + "/login_check_verify", "--sets", work + "/sets",
                              "--executables", build + "/delivery", "--roster", roster}));
  report({"grade the answers file", 1},
         bench::measure_tree(
             {tools + "/login_check_grade", "--sets", work + "/sets", "--answers", answers}));
  fs::remove_all(work);
  return 0;
}
