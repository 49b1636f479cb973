#include "runner/wine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/error.h"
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

std::string boot_wine_prefix(const std::string& wine, const std::string& prefix, int cancel_fd) {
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
  options.env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                 "WINEDLLOVERRIDES=mscoree,mshtml=", "TMPDIR=" + server_dir};
  options.timeout = std::chrono::seconds(120);
  // The server that wineboot starts writes the registry when it ends: it is
  // left running and then waited for.
  options.leave_descendants = true;
  options.args = {"wineboot", "-u"};
  RunResult boot = run(wine, "", options);
  fs::path server = fs::path(wine).parent_path() / "wineserver";
  options.leave_descendants = false;
  options.args = {"-w"};
  if (::access(server.c_str(), X_OK) == 0) run(server, "", options);
  if (boot.cancelled) throw Error(prefix + ": interrupted while wine made its prefix");
  if (boot.timed_out) return "ran past 120 s";
  if (boot.term_signal) return "signal " + std::to_string(boot.term_signal);
  if (boot.exit_code != 0) return "exit status " + std::to_string(boot.exit_code);
  if (!fs::exists(fs::path(prefix) / "system.reg")) return "made no registry";
  return {};
}

void make_wine_prefix(const std::string& wine, const std::string& prefix, int cancel_fd) {
  std::string failure = boot_wine_prefix(wine, prefix, cancel_fd);
  if (failure.empty()) return;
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
  if (again.empty()) return;
  throw Error(prefix + ": wine could not make a prefix (wineboot " + failure + ", then again " +
              again + ")");
}

}  // namespace login_check
