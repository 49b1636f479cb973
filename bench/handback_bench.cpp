// Grading handed-back executables as the README does: 100 Linux builds (and
// the 10 Windows builds of a Windows delivery, when one is built), run
// inside the sandbox in parallel, against running the same builds directly,
// outside any sandbox.
//
//   login_check_handback_bench [STUDENTS [WINDOWS_DELIVERY]]
//     STUDENTS          Linux builds to grade (default 100)
//     WINDOWS_DELIVERY  folder of the Windows builds of builds/ (default
//                       build/windows/delivery of the source tree)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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
using bench::must;

void row(const char* what, double wall, double cpu, std::size_t files) {
  std::printf("| %-52s | %8.2f s | %8.2f CPU s | %7.1f ms a file |\n", what, wall, cpu,
              wall * 1000 / static_cast<double>(files));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t students = argc > 1 ? std::stoul(argv[1]) : 100;
  std::string windows_delivery =
      argc > 2 ? argv[2] : std::string(LOGIN_CHECK_SOURCE_DIR) + "/build/windows/delivery";
  const std::string tools = LOGIN_CHECK_TOOLS_DIR;
  std::string work = fs::temp_directory_path() / "login_check_handback_bench";
  fs::remove_all(work);
  fs::create_directories(work + "/private");
  chmod(work.c_str(), 0711);
  std::string roster = work + "/private/roster.tsv";
  {
    std::ofstream r(roster);
    for (std::size_t i = 0; i < students; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "%08zu", 40'000'000 + i);
      r << "student_" << i << '\t' << id << "\tHandback-" << i << "-pw\n";
    }
  }
  chmod(roster.c_str(), 0600);
  std::string wrong = work + "/wrong";
  std::ofstream(wrong) << "not-any-password\n";
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("login_check handback benchmark: %zu Linux builds, %ld cores\n\n", students, cores);

  must(bench::measure_tree(
           {tools + "/login_check_params", "--roster", roster, "--out-dir", work + "/sets"}),
       "making the sets");
  std::string build = work + "/build";
  must(bench::measure_tree({"cmake", "-S", LOGIN_CHECK_SOURCE_DIR, "-B", build, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release",
                            "-DLOGIN_CHECK_BUILDS_DIR=" + work + "/sets"}),
       "configuring");
  must(bench::measure_tree({"cmake", "--build", build}), "building");
  fs::create_directories(work + "/subs");
  for (std::size_t i = 0; i < students; ++i) {
    std::string name = "student_" + std::to_string(i);
    fs::copy_file(build + "/delivery/" + name, work + "/subs/" + name);
  }
  std::printf("| %-52s | %10s | %14s | %17s |\n", "measure", "wall", "CPU", "per file");
  std::printf("|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(12, '-').c_str(),
              std::string(16, '-').c_str(), std::string(19, '-').c_str());

  bench::Usage direct{};
  for (std::size_t i = 0; i < students; ++i) {
    bench::Usage one = bench::measure({build + "/delivery/student_" + std::to_string(i)}, wrong);
    must(one, "a direct run");
    direct.wall += one.wall;
    direct.cpu += one.cpu;
  }
  row("Linux: each build run directly, one after another", direct.wall, direct.cpu, students);
  bench::Usage graded =
      bench::measure_tree({tools + "/login_check_grade", "--sets", work + "/sets", "--submissions",
                           work + "/subs", "--delivery", build + "/delivery"});
  must(graded, "grading");
  row("Linux: graded in the sandbox, --jobs one per core", graded.wall, graded.cpu, students);
  bench::Usage inspected =
      bench::measure_tree({tools + "/login_check_grade", "--sets", work + "/sets", "--submissions",
                           work + "/subs", "--delivery", build + "/delivery", "--no-run"});
  must(inspected, "inspecting");
  row("Linux: inspected only (--no-run)", inspected.wall, inspected.cpu, students);

  if (fs::is_directory(windows_delivery)) {
    fs::create_directories(work + "/subs-windows");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(windows_delivery)) {
      if (entry.path().extension() != ".exe") continue;
      fs::copy_file(entry.path(), work + "/subs-windows/" + entry.path().filename().string());
      ++files;
    }
    const std::string& wine = bench::kWine;
    std::string prefix = work + "/wine-prefix";
    // The direct and cold runs below start what a graded run starts.
    bench::use_wine_prefix(prefix);
    bench::start_warm_wine(windows_delivery + "/login_check_01.exe", wrong);
    bench::Usage wine_direct{};
    // From the delivery folder, where the DLL lies beside them.
    for (const auto& entry : fs::directory_iterator(windows_delivery)) {
      if (entry.path().extension() != ".exe") continue;
      bench::Usage one = bench::measure({wine, entry.path()}, wrong);
      must(one, "a direct wine run");
      wine_direct.wall += one.wall;
      wine_direct.cpu += one.cpu;
    }
    bench::measure({"/usr/lib/wine/wineserver", "-k"});
    row("Windows: each build run directly under wine (warm prefix)", wine_direct.wall,
        wine_direct.cpu, files);
    bench::Usage wine_graded = bench::measure_tree(
        {tools + "/login_check_grade", "--sets", std::string(LOGIN_CHECK_SOURCE_DIR) + "/builds",
         "--submissions", work + "/subs-windows", "--delivery", windows_delivery});
    must(wine_graded, "grading Windows files");
    row("Windows: graded in the sandbox (a prefix made once, linked per file)", wine_graded.wall,
        wine_graded.cpu, files);

    // What one more file costs the grader, one job at a time: all files
    // against one, both with the prefix made once per grading.
    auto grade_one_job = [&](const std::string& folder) {
      bench::Usage usage = bench::measure_tree(
          {tools + "/login_check_grade", "--sets", std::string(LOGIN_CHECK_SOURCE_DIR) + "/builds",
           "--submissions", folder, "--delivery", windows_delivery, "--jobs", "1"});
      must(usage, "grading Windows files, one job");
      return usage;
    };
    fs::create_directories(work + "/subs-windows-one");
    std::string first = fs::directory_iterator(work + "/subs-windows")->path().filename();
    fs::copy_file(work + "/subs-windows/" + first, work + "/subs-windows-one/" + first);
    bench::Usage all_one_job = grade_one_job(work + "/subs-windows");
    bench::Usage one_one_job = grade_one_job(work + "/subs-windows-one");
    double marginal = (all_one_job.wall - one_one_job.wall) / static_cast<double>(files - 1);

    // A cold start of wine on the same files, one after another: a prefix
    // that exists, no wine server running, as each sandboxed run finds it.
    double cold = 0;
    for (const auto& entry : fs::directory_iterator(windows_delivery)) {
      if (entry.path().extension() != ".exe") continue;
      // Fails when no server runs, which is the state wanted.
      bench::measure({"/usr/lib/wine/wineserver", "-k"});
      bench::Usage one = bench::measure({wine, entry.path()}, wrong);
      must(one, "a cold wine run");
      cold += one.wall;
    }
    bench::measure({"/usr/lib/wine/wineserver", "-k"});
    cold /= static_cast<double>(files);
    std::printf(
        "\nWindows, one job: %.2f s for %zu files, %.2f s for one: %.2f s a file more; "
        "a cold wine start of a file: %.2f s; ratio %.2f (goal at most 1.3)\n",
        all_one_job.wall, files, one_one_job.wall, marginal, cold, marginal / cold);
    std::fflush(stdout);

    // What wine writes in a run: the same prefix of links that a sandboxed
    // run makes in memory, here on disk to be counted. Links are not
    // counted as written bytes but each is listed.
    std::string run = work + "/wine-run";
    fs::create_directories(run);
    fs::copy_file(windows_delivery + "/" + first, run + "/" + first);
    fs::copy_file(windows_delivery + "/libcrypto-3-x64.dll", run + "/libcrypto-3-x64.dll");
    std::string linked = run + "/prefix";
    must(bench::measure({"sh", "-c",
                         "cp -rs \"$0\"/. \"$1\" && rm -f \"$1\"/wineserver && "
                         "cp -a --remove-destination \"$0\"/dosdevices/. \"$1\"/dosdevices/",
                         prefix, linked}),
         "linking a prefix");
    std::uintmax_t links = 0;
    for (const auto& entry : fs::recursive_directory_iterator(linked)) {
      if (entry.is_symlink()) ++links;
    }
    setenv("WINEPREFIX", linked.c_str(), 1);
    must(bench::measure({wine, run + "/" + first}, wrong), "a wine run in a linked prefix");
    must(bench::measure({"/usr/lib/wine/wineserver", "-w"}), "waiting for the wine server");
    std::uintmax_t written = 0, files_written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(linked)) {
      if (!entry.is_symlink() && entry.is_regular_file()) {
        written += entry.file_size();
        ++files_written;
      }
    }
    std::uintmax_t copied =
        fs::file_size(run + "/" + first) + fs::file_size(run + "/libcrypto-3-x64.dll");
    std::printf(
        "Bytes written per Windows file: %.1f kB by wine in memory (%ju files, beside "
        "%ju links to the shared prefix), %.2f MB of copies of the file and its DLL on "
        "disk; %.2f MB in all (goal under 16 MB)\n",
        static_cast<double>(written) / 1e3, files_written, links, static_cast<double>(copied) / 1e6,
        static_cast<double>(written + copied) / 1e6);
  } else {
    std::printf("\n(no Windows delivery at %s: build it with cmake --workflow --preset windows)\n",
                windows_delivery.c_str());
  }
  fs::remove_all(work);
  return 0;
}
