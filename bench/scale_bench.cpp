// The staff workflow for a class of made-up students, stage by stage, as
// the README runs it: sets from the roster, configure and build of the
// delivery, the verifier with the roster, grading a full answers file,
// packing, and grading every build handed back unchanged; then, where the
// Windows toolchain is set up, building the first 100 students' Windows
// builds (or WINDOWS of them), running each directly under wine with a
// server kept running, as a person would by hand, and grading them handed
// back. Prints the wall time of each stage against its goal, and the whole
// course's.
//
//   login_check_scale_bench [STUDENTS [WINDOWS]]   (default 1000 and 100)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measure.h"
#include "wine_direct.h"

namespace {

namespace fs = std::filesystem;

struct Stage {
  const char* what;
  double goal;  // seconds of wall time, 0 for none
};

double course_wall = 0, course_cpu = 0;

void report(const Stage& stage, const bench::Usage& usage, bool counted = true) {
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
  if (counted) {
    course_wall += usage.wall;
    course_cpu += usage.cpu;
  }
}

bool found(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t students = argc > 1 ? std::stoul(argv[1]) : 1000;
  const std::size_t windows = std::min<std::size_t>(students, argc > 2 ? std::stoul(argv[2]) : 100);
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
  report({"configure and build together", 90}, both, false);
  report({"verify with the roster", 20},
         bench::measure_tree({tools + "/login_check_verify", "--sets", work + "/sets",
                              "--executables", build + "/delivery", "--roster", roster}));
  report({"grade the answers file", 1},
         bench::measure_tree(
             {tools + "/login_check_grade", "--sets", work + "/sets", "--answers", answers}));
  report({"pack the delivery", 0},
         bench::measure_tree({tools + "/login_check_pack", "--delivery", build + "/delivery",
                              "--out", work + "/handout"}));
  // Every build handed back as it was handed out.
  fs::create_directories(work + "/handed-back");
  for (const auto& entry : fs::directory_iterator(build + "/delivery")) {
    if (entry.path().filename().string().starts_with("student_"))
      fs::create_hard_link(entry.path(), fs::path(work + "/handed-back") / entry.path().filename());
  }
  report(
      {"grade the handed-back files (sandboxed)", 0},
      bench::measure_tree({tools + "/login_check_grade", "--sets", work + "/sets", "--submissions",
                           work + "/handed-back", "--delivery", build + "/delivery"}));

  if (found("x86_64-w64-mingw32-g++-posix") && fs::exists("/usr/lib/wine/wine64")) {
    const std::string count = std::to_string(windows);
    fs::create_directories(work + "/sets-windows");
    for (std::size_t i = 0; i < windows; ++i) {
      std::string set = "/student_" + std::to_string(i) + ".params";
      fs::copy_file(work + "/sets" + set, work + "/sets-windows" + set);
    }
    std::string windows_build = work + "/build-windows";
    const std::string build_stage = "configure and build " + count + " for Windows";
    report(
        {build_stage.c_str(), 0},
        bench::measure_tree({"sh", "-c",
                             "cmake -S \"$0\" -B \"$1\" -G Ninja --toolchain "
                             "\"$0\"/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release "
                             "-DLOGIN_CHECK_BUILDS_DIR=\"$2\" >/dev/null && cmake --build \"$1\"",
                             LOGIN_CHECK_SOURCE_DIR, windows_build, work + "/sets-windows"}));
    fs::create_directories(work + "/handed-back-windows");
    for (const auto& entry : fs::directory_iterator(windows_build + "/delivery")) {
      if (entry.path().extension() == ".exe")
        fs::create_hard_link(entry.path(),
                             fs::path(work + "/handed-back-windows") / entry.path().filename());
    }
    // Side by side: each run directly under wine, one after another, as a
    // person would run them by hand, in a prefix of the grader's kind with
    // its server kept running and a first run not counted; not part of
    // the course.
    bench::use_wine_prefix(work + "/wine-prefix");
    bench::start_warm_wine(windows_build + "/delivery/student_0.exe");
    const std::string wine_stage = "run the " + count + " directly under wine, warm";
    report({wine_stage.c_str(), 0},
           bench::measure_tree({"sh", "-c",
                                "for exe in \"$0\"/*.exe; do \"$1\" \"$exe\" </dev/null "
                                ">/dev/null || exit 1; done",
                                windows_build + "/delivery", bench::kWine}),
           false);
    bench::measure({"/usr/lib/wine/wineserver", "-k"});
    for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"}) unsetenv(name);
    const std::string grade_stage = "grade " + count + " handed-back Windows files";
    report({grade_stage.c_str(), 0},
           bench::measure_tree({tools + "/login_check_grade", "--sets", work + "/sets-windows",
                                "--submissions", work + "/handed-back-windows", "--delivery",
                                windows_build + "/delivery"}));
  } else {
    std::printf("(no Windows toolchain: run tools/setup-windows to add the Windows stages)\n");
  }
  std::printf("| %-40s | %8.2f s | %8.2f CPU s |\n", "the whole course", course_wall, course_cpu);
  fs::remove_all(work);
  return 0;
}
