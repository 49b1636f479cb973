// Whole-process measurements of the login and of delivery builds, each
// against a reference run side by side in the same session, printed as a
// table of ratios. Absolute times on these machines are noise; ratios are not.
//
//   login_check_bench [--quick]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measure.h"
#include "sets/params.h"
#include "staff/filler.h"

namespace {

namespace fs = std::filesystem;
using bench::measure;
using bench::measure_tree;
using bench::median;
using bench::Usage;

void write_word_file(const std::string& path, std::size_t size) {
  std::ofstream file(path, std::ios::binary);
  std::string chunk(1 << 20, 'w');
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, chunk.size());
    file.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  file << '\n';
}

void row(const char* what, double ratio, const char* goal, bool met, const std::string& detail) {
  std::printf("| %-36s | %8.3f | %-8s | %-4s | %s\n", what, ratio, goal, met ? "met" : "MISS",
              detail.c_str());
}

std::string fmt(const char* format, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Login latency: whole runs of the program and of the floor, interleaved so
// that drift in machine load hits both alike.
void login_latency(int runs) {
  std::string input = fs::temp_directory_path() / "login_check_bench_word";
  { std::ofstream(input) << "not-the-password\n"; }
  std::vector<double> login, floor;
  for (int i = 0; i < runs; ++i) {
    login.push_back(measure({LOGIN_CHECK_BENCH_PROGRAM}, input).wall);
    floor.push_back(measure({LOGIN_CHECK_BENCH_FLOOR}, input).wall);
  }
  fs::remove(input);
  double ratio = median(login) / median(floor);
  row("login latency / floor (median)", ratio, "<= 1.10", ratio <= 1.10,
      std::to_string(runs) + " runs each, " +
          fmt("medians %.2f ms and %.2f ms", median(login) * 1e3, median(floor) * 1e3));
}

// Large words: time against sha1sum over the same bytes, growth from 64 MiB
// to 256 MiB, and peak memory against the word.
void large_input(int runs) {
  struct Size {
    std::size_t mib;
    double login = 0, sha1sum = 0, peak = 0;
  };
  std::vector<Size> sizes = {{64}, {256}};
  std::string path = fs::temp_directory_path() / "login_check_bench_large";
  for (Size& size : sizes) {
    write_word_file(path, size.mib << 20);
    std::vector<double> login, sha;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
      Usage u = measure({LOGIN_CHECK_BENCH_PROGRAM}, path);
      login.push_back(u.wall);
      peak = std::max(peak, u.peak_rss_kb);
      sha.push_back(measure({"sha1sum"}, path).wall);
    }
    size.login = median(login);
    size.sha1sum = median(sha);
    size.peak = static_cast<double>(peak) * 1024 / static_cast<double>(size.mib << 20);
  }
  fs::remove(path);
  for (const Size& size : sizes) {
    std::string label = "login / sha1sum, " + std::to_string(size.mib) + " MiB word";
    row(label.c_str(), size.login / size.sha1sum, "report", true,
        fmt("medians %.2f s and %.2f s", size.login, size.sha1sum));
  }
  double growth = sizes[1].login / sizes[0].login;
  row("login time 256 MiB / 64 MiB", growth, "<= 4.5", growth <= 4.5, "linear would be 4.0");
  for (const Size& size : sizes) {
    std::string label = "peak memory / word, " + std::to_string(size.mib) + " MiB";
    row(label.c_str(), size.peak, "<= 3.0", size.peak <= 3.0, "largest resident set over the runs");
  }
}

// Made-up sets of `count` students in `dir`, with fresh filler and lengths.
void write_sets(const std::string& dir, std::size_t count) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (std::size_t i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08zu", 10'000'000 + i);
    login_check::Digest digest{};
    login_check::secure_random_bytes(digest.data(), digest.size());
    std::ofstream(dir + "/student_" + std::to_string(i) + ".params") << login_check::format_params(
        login_check::make_param_set(id, digest, std::nullopt, std::nullopt));
  }
}

// CPU of building `count` sets, and only that: the tools and the login flow,
// which every delivery builds once whatever its size, are built first and
// not counted, nor is configuring.
Usage per_build_cpu(const std::string& work, std::size_t count) {
  write_sets(work + "/sets", count);
  fs::remove_all(work + "/build");
  auto run_quietly = [](const std::vector<std::string>& argv) {
    if (measure(argv).status != 0) {
      std::fprintf(stderr, "login_check_bench: %s failed\n", argv[1].c_str());
      std::exit(1);
    }
  };
  run_quietly({"cmake", "-S", LOGIN_CHECK_SOURCE_DIR, "-B", work + "/build", "-G", "Ninja",
               "-DCMAKE_BUILD_TYPE=Release", "-DLOGIN_CHECK_BUILDS_DIR=" + work + "/sets"});
  run_quietly({"cmake", "--build", work + "/build", "--target", "login_check_gen",
               "login_check_program", "login_check_params", "login_check_verify",
               "login_check_grade"});
  // One job at a time, as the floor is measured: two compiles side by side
  // each cost more CPU than one alone.
  Usage builds = measure_tree({"cmake", "--build", work + "/build", "--parallel", "1"});
  if (builds.status != 0) {
    std::fprintf(stderr, "login_check_bench: the delivery of %zu sets did not build\n", count);
    std::exit(1);
  }
  return builds;
}

// The lines Ninja runs for `target` of the build in `build_dir`.
std::vector<std::string> ninja_commands(const std::string& build_dir, const std::string& target) {
  std::string command = "ninja -C '" + build_dir + "' -t commands " + target;
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  pclose(pipe);
  return lines;
}

// The floor of one build: the compile of its own unit and its link, each
// run by itself as Ninja runs them, `times` times; the median CPU of the
// two together. Nothing else of a build (the generator, the map, the
// strip, Ninja's own work) is in it.
double build_floor(const std::string& build_dir, const std::string& target, int times) {
  std::vector<std::string> lines = ninja_commands(build_dir, target);
  std::string compile, link;
  for (const std::string& line : lines) {
    if (line.find(target + ".dir/") != std::string::npos && line.find(" -c ") != std::string::npos)
      compile = line;
  }
  // The link alone: Ninja chains it (": && LINK && ...") with what a rule
  // runs after it, which is not part of the floor.
  if (!lines.empty()) link = lines.back();
  if (link.rfind(": && ", 0) == 0) link.erase(0, 5);
  if (std::size_t then = link.find(" && "); then != std::string::npos) link.erase(then);
  if (compile.empty() || link.find("-o ") == std::string::npos) {
    std::fprintf(stderr, "login_check_bench: no compile and link found for %s\n", target.c_str());
    std::exit(1);
  }
  std::vector<double> cpu;
  for (int i = 0; i < times; ++i) {
    double both = 0;
    for (const std::string& line : {compile, link})
      both += measure_tree({"/bin/sh", "-c", "cd '" + build_dir + "' && " + line}).cpu;
    // The shell's own start, which Ninja pays too, is taken back out.
    both -= 2 * measure_tree({"/bin/sh", "-c", "cd '" + build_dir + "' && :"}).cpu;
    cpu.push_back(both);
  }
  return median(cpu);
}

// CPU s per extra build: building 100 sets against building 10, over 90,
// after the shared parts are built; the median of `rounds` such pairs. Then
// the same against the floor (build_floor), measured in the same round.
void delivery_build(int rounds) {
  std::string work = fs::temp_directory_path() / "login_check_bench_delivery";
  std::vector<double> extra, small, large, floors, ratios;
  for (int round = 0; round < rounds; ++round) {
    Usage ten = per_build_cpu(work, 10);
    Usage hundred = per_build_cpu(work, 100);
    small.push_back(ten.cpu);
    large.push_back(hundred.cpu);
    extra.push_back((hundred.cpu - ten.cpu) / 90);
    floors.push_back(build_floor(work + "/build", "student_7", 15));
    ratios.push_back(extra.back() / floors.back());
  }
  fs::remove_all(work);
  double figure = median(extra);
  row("CPU s per extra build", figure, "<= 0.10", figure <= 0.10,
      std::to_string(rounds) + fmt(" rounds; median %.1f CPU s for 10 sets, ", median(small)) +
          fmt("%.1f for 100", median(large)));
  double ratio = median(ratios);
  row("extra build / compile and link", ratio, "<= 1.3", ratio <= 1.3,
      fmt("median floor %.3f CPU s (one compile and one link, run alone)", median(floors)));
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: fewer repetitions; --builds: the build figures alone.
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  bool builds_only = argc > 1 && std::string(argv[1]) == "--builds";
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("login_check benchmarks, %ld cores%s\n\n", cores, quick ? ", quick" : "");
  std::printf("| %-36s | %8s | %-8s | %-4s | %s\n", "measure", "ratio", "goal", "", "detail");
  std::printf("|%s|%s|%s|%s|%s\n", std::string(38, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(6, '-').c_str(), "--------");
  std::fflush(stdout);
  if (!builds_only) {
    login_latency(quick ? 51 : 401);
    std::fflush(stdout);
    large_input(quick ? 1 : 5);
    std::fflush(stdout);
  }
  delivery_build(quick ? 1 : 3);
  return 0;
}
