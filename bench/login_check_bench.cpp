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

#include "filler.h"
#include "params.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Usage {
  double wall = 0;       // seconds
  double cpu = 0;        // user + system seconds of the child and its children
  long peak_rss_kb = 0;  // largest resident set of any one process
  int status = -1;
};

double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Runs argv with standard input from `input` (a file, or /dev/null) and
// standard output to /dev/null, measuring wall time, CPU and peak memory.
Usage measure(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(input.c_str(), "r", stdin) || !freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Usage usage;
  rusage ru{};
  wait4(pid, &usage.status, 0, &ru);
  usage.wall = std::chrono::duration<double>(Clock::now() - start).count();
  usage.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  usage.peak_rss_kb = ru.ru_maxrss;
  return usage;
}

// Like measure(), for a command whose own children do the work (cmake): CPU
// is that of all descendants, from RUSAGE_CHILDREN before and after.
Usage measure_tree(const std::vector<std::string>& argv) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  Usage usage = measure(argv);
  getrusage(RUSAGE_CHILDREN, &after);
  usage.cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
              seconds(before.ru_stime);
  return usage;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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

// Delivery builds: configure and build 10 sets, then 100, from scratch.
void delivery_build(const std::vector<std::size_t>& counts) {
  std::string work = fs::temp_directory_path() / "login_check_bench_delivery";
  std::vector<Usage> usages;
  for (std::size_t count : counts) {
    fs::remove_all(work);
    fs::create_directories(work + "/sets");
    for (std::size_t i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "%08zu", 10'000'000 + i);
      login_check::Digest digest{};
      login_check::secure_random_bytes(digest.data(), digest.size());
      std::ofstream(work + "/sets/student_" + std::to_string(i) + ".params")
          << login_check::format_params(
                 login_check::make_param_set(id, digest, std::nullopt, std::nullopt));
    }
    Usage configure =
        measure_tree({"cmake", "-S", LOGIN_CHECK_SOURCE_DIR, "-B", work + "/build", "-G", "Ninja",
                      "-DCMAKE_BUILD_TYPE=Release", "-DLOGIN_CHECK_BUILDS_DIR=" + work + "/sets"});
    Usage build = measure_tree({"cmake", "--build", work + "/build"});
    if (configure.status != 0 || build.status != 0) {
      std::fprintf(stderr, "login_check_bench: the delivery of %zu sets did not build\n", count);
      std::exit(1);
    }
    usages.push_back({configure.wall + build.wall, configure.cpu + build.cpu, 0, 0});
  }
  fs::remove_all(work);
  double extra = (usages[1].cpu - usages[0].cpu) / static_cast<double>(counts[1] - counts[0]);
  row("CPU s per extra build", extra, "<= 0.15", extra <= 0.15,
      fmt("%.1f CPU s for 10 sets, ", usages[0].cpu) +
          fmt("%.1f CPU s (%.1f s wall) for 100", usages[1].cpu, usages[1].wall));
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("login_check benchmarks, %ld cores%s\n\n", cores, quick ? ", quick" : "");
  std::printf("| %-36s | %8s | %-8s | %-4s | %s\n", "measure", "ratio", "goal", "", "detail");
  std::printf("|%s|%s|%s|%s|%s\n", std::string(38, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(6, '-').c_str(), "--------");
  std::fflush(stdout);
  login_latency(quick ? 51 : 401);
  std::fflush(stdout);
  large_input(quick ? 1 : 5);
  std::fflush(stdout);
  delivery_build({10, 100});
  return 0;
}
