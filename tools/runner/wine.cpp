#include "runner/wine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/remove_tree.h"

namespace fs = std::filesystem;

namespace login_check {

std::string find_wine() {
  if (const char* wine = std::getenv("LOGIN_CHECK_WINE"); wine && *wine) return wine;
  for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

bool wine_did_not_start(const RunResult& result) {
  return result.exit_code == 1 && result.out.empty();
}

namespace {

// Runs each of `commands` under wine in `prefix`, one after the other in
// one wine server, and waits until that server has written the prefix and
// ended: empty when each ended with status 0, else what went wrong.
std::string run_in_prefix(const std::string& wine, const std::string& prefix,
                          const std::vector<std::vector<std::string>>& commands, int cancel_fd) {
  RunOptions options;
  options.cancel_fd = cancel_fd;
  options.quiet = true;
  // wine keeps its server's folder under TMPDIR, and leaves it when the
  // server ends: one of our own is removed once the server is gone, where
  // one in /tmp would outlive the run.
  std::string server_dir = prefix + ".server";
  if (::mkdir(server_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + server_dir + ": " + std::strerror(errno);
  struct RemoveServerDir {
    std::string dir;
    ~RemoveServerDir() { remove_tree(dir); }
  } remove_server_dir{server_dir};
  options.env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", kWineDllOverrides,
                 "TMPDIR=" + server_dir};
  options.timeout = std::chrono::seconds(120);
  // The server the first command starts writes the registry when it ends:
  // it is left running, serves the others, and is then waited for.
  options.leave_descendants = true;
  std::string failure;
  for (const std::vector<std::string>& command : commands) {
    options.args = command;
    RunResult result = run(wine, "", options);
    if (result.cancelled) {
      failure = "interrupted";
    } else if (result.timed_out) {
      failure = "ran past 120 s";
    } else if (result.term_signal) {
      failure = "signal " + std::to_string(result.term_signal);
    } else if (result.exit_code != 0) {
      failure = "exit status " + std::to_string(result.exit_code);
    }
    if (!failure.empty()) break;
  }
  // Waited for even when interrupted, so that nothing of wine's goes on
  // writing a prefix about to be removed; then it is ended at once.
  fs::path server = fs::path(wine).parent_path() / "wineserver";
  options.leave_descendants = false;
  options.cancel_fd = -1;
  options.args = {failure == "interrupted" ? "-k" : "-w"};
  if (::access(server.c_str(), X_OK) == 0) run(server, "", options);
  if (failure == "interrupted") throw Error(prefix + ": interrupted while wine made its prefix");
  return failure;
}

// Services wine starts in every new server, or that start when the first
// program does, which a console program that reads a word and writes a
// line never uses: the event log, the mount manager, the network's two
// drivers, plug and play, and the buses for input devices. Every file is
// graded in a server of its own, so each would start once per file: set
// not to start, they take a cold start of wine from about 38 threads in
// 10 processes to 17 in 6, and halve its time (bench/README.md).
constexpr const char* kIdleServices[] = {"Eventlog", "MountMgr", "NDIS",    "nsiproxy",
                                         "PlugPlay", "winebus",  "winehid", "wineusb"};

// What each new server still started for nothing, whatever those services
// are set to: the devices wine lists as found on the machine's root (the
// HID and USB buses), whose drivers the services manager loads in a
// driver host of their own, and wineboot's start of winemenubuilder, which
// the DLL overrides then refuse. Without them a cold start of wine took
// 0.34 to 0.41 s in place of 0.57 s (bench/README.md).
constexpr const char* kRootDevices = "HKLM\\System\\CurrentControlSet\\Enum\\ROOT\\WINE";
constexpr const char* kRunServices =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

}  // namespace

std::string boot_wine_prefix(const std::string& wine, const std::string& prefix, int cancel_fd) {
  if (std::string failure = run_in_prefix(wine, prefix, {{"wineboot", "-u"}}, cancel_fd);
      !failure.empty())
    return failure;
  if (!fs::exists(fs::path(prefix) / "system.reg")) return "made no registry";
  return {};
}

namespace {

void keep_services_idle(const std::string& wine, const std::string& prefix, int cancel_fd) {
  std::vector<std::vector<std::string>> commands;
  for (const char* service : kIdleServices) {
    commands.push_back({"reg", "add",
                        std::string("HKLM\\System\\CurrentControlSet\\Services\\") + service, "/v",
                        "Start", "/t", "REG_DWORD", "/d", "4", "/f"});
  }
  if (std::string failure = run_in_prefix(wine, prefix, commands, cancel_fd); !failure.empty())
    throw Error(prefix + ": wine could not set its services not to start (reg add " + failure +
                ")");
  // One at a time, and a failure let pass: a wine that lists no such
  // device or runs no such program has nothing to remove, and its files
  // are graded as well, only slower.
  run_in_prefix(wine, prefix, {{"reg", "delete", kRootDevices, "/f"}}, cancel_fd);
  run_in_prefix(wine, prefix, {{"reg", "delete", kRunServices, "/v", "winemenubuilder", "/f"}},
                cancel_fd);
}

}  // namespace

void make_wine_prefix(const std::string& wine, const std::string& prefix, int cancel_fd) {
  std::string failure = boot_wine_prefix(wine, prefix, cancel_fd);
  if (failure.empty()) return keep_services_idle(wine, prefix, cancel_fd);
  // On a busy machine wine's very first start in a new prefix now and then
  // fails at once (exit status 53: its own kernel32 not loaded), and every
  // Windows file would fail for it. One more try, in a folder new to wine:
  // the failed one is kept until then, so the new one cannot take its place
  // on disk, which wine would take for the same prefix.
  std::string failed = prefix + ".failed";
  std::error_code ec;
  fs::rename(prefix, failed, ec);
  std::string again = boot_wine_prefix(wine, prefix, cancel_fd);
  fs::remove_all(failed, ec);
  if (again.empty()) return keep_services_idle(wine, prefix, cancel_fd);
  throw Error(prefix + ": wine could not make a prefix (wineboot " + failure + ", then again " +
              again + ")");
}

namespace {

// A folder of this user's alone: made if missing, others let through but
// not shown what it holds; refused when it is a link, another user's, or
// writable by others, who could put a prefix of their own in its place.
bool own_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0711) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

// Whether another user can reach `dir` by its path: bubblewrap finds a
// folder it binds by its path, as the user the runs are (a user of no one,
// when the grader runs as root).
bool others_can_reach(const fs::path& dir) {
  for (fs::path at = dir;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path() || at.parent_path() == at) return true;
  }
}

}  // namespace

std::string cache_folder() {
  if (const char* set = std::getenv("LOGIN_CHECK_CACHE"); set && *set) return set;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
    return std::string(xdg) + "/login_check";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.cache/login_check";
  return {};
}

namespace {

// The cached prefix, or empty where there is no cache to keep it in.
std::string prefix_in_cache(const std::string& wine, int cancel_fd) {
  // Root's home is closed to the user of no one its runs are: its cache is
  // the system's.
  const bool as_root = ::geteuid() == 0;
  const char* named = std::getenv("LOGIN_CHECK_CACHE");
  const std::string dir = as_root && !(named && *named) ? "/var/cache/login_check" : cache_folder();
  if (dir.empty()) return {};
  std::error_code made_parents;
  fs::create_directories(fs::path(dir).parent_path(), made_parents);
  if (!own_folder(dir) || (as_root && !others_can_reach(dir))) return {};
  // Another wine (an upgrade) makes another prefix: wine updates a
  // prefix it did not make, which a read-only one cannot be.
  struct stat binary {};
  if (::stat(wine.c_str(), &binary) != 0) throw Error(wine + ": " + std::strerror(errno));
  // So does another way of making it (the "3": services kept idle, and
  // the root devices and winemenubuilder's start removed), which a prefix
  // an older grader made lacks.
  const std::string prefix = dir + "/grading-wine-prefix-3-" + std::to_string(binary.st_size) +
                             "-" + std::to_string(binary.st_mtim.tv_sec);
  // Written last, once the prefix is whole and in place.
  const std::string made = prefix + "/.login_check-made";
  if (fs::exists(made)) return prefix;

  // One maker at a time; the others wait for it (answering an interrupt)
  // and take what it made.
  Fd lock(::open((dir + "/grading-wine-prefix.lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return {};
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    pollfd cancel{cancel_fd, POLLIN, 0};
    if (cancel_fd >= 0 && ::poll(&cancel, 1, 100) > 0)
      throw Error(prefix + ": interrupted while waiting for wine's prefix to be made");
    if (cancel_fd < 0) ::usleep(100 * 1000);
  }
  if (fs::exists(made)) return prefix;
  // What a maker that was killed left: no one else is making now.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("grading-wine-prefix-making.") || entry.path() == fs::path(prefix))
      remove_tree(entry.path().string());
  }
  const std::string making = make_unique_folder(dir + "/grading-wine-prefix-making.XXXXXX");
  try {
    // Read by the runs, which may be another user's (a user of no one,
    // when the grader runs as root), as wine makes a prefix of its own.
    if (::chmod(making.c_str(), 0755) != 0)
      throw Error(making + ": cannot be made readable: " + std::strerror(errno));
    make_wine_prefix(wine, making, cancel_fd);
    write_file_atomically(making + "/.login_check-made", "", 0600);
    if (::rename(making.c_str(), prefix.c_str()) != 0)
      throw Error(prefix + ": cannot put the prefix in place: " + std::strerror(errno));
  } catch (...) {
    remove_tree(making);
    throw;
  }
  return prefix;
}

}  // namespace

std::string cached_wine_prefix(const std::string& wine, const std::string& fallback,
                               int cancel_fd) {
  if (std::string prefix = prefix_in_cache(wine, cancel_fd); !prefix.empty()) return prefix;
  make_wine_prefix(wine, fallback, cancel_fd);
  return fallback;
}

}  // namespace login_check
