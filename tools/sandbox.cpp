#include "sandbox.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "bytes.h"
#include "error.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

constexpr char kBwrap[] = "/usr/bin/bwrap";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kPrlimit[] = "/usr/bin/prlimit";
constexpr char kChoom[] = "/usr/bin/choom";
// Run as root, sandbox N runs as this user plus N: users of no one, so that
// nothing of the machine is theirs and no two runs share a user.
constexpr uid_t kFirstSandboxUid = 1'900'000'000;
// The sandbox's /tmp, and its /work for a Linux file: memory, not disk.
constexpr std::size_t kTmpBytes = std::size_t{64} << 20;
constexpr std::size_t kWorkBytes = std::size_t{128} << 20;

bool running_as_root() { return geteuid() == 0; }

// The arguments for choom that run `command` inside the sandbox, with
// `scratch` as its /work.
// With `in_memory`, /work is a size-limited tmpfs holding only the program
// (read-only): what the file writes then takes memory, up to the limit, and
// never disk. A Windows file needs its wine prefix on disk instead.
std::vector<std::string> sandbox_command(uid_t uid, const std::string& scratch, bool in_memory,
                                         const std::string& program, std::size_t processes,
                                         const std::vector<std::string>& env,
                                         const std::vector<std::string>& command) {
  // Many processes, each within its data limit, can still take together
  // more memory than the machine has: the kernel then ends the sandbox's
  // processes first, not the staff's. Raising the score needs no privilege
  // and is inherited.
  std::vector<std::string> args = {"-n", "1000", "--"};
  if (running_as_root()) {
    // bubblewrap's own user namespace would map back to root, for whom the
    // process limit does not hold: become a user of no one first.
    std::string id = std::to_string(uid);
    args.insert(args.end(), {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  args.insert(args.end(), {kBwrap, "--unshare-all", "--unshare-user", "--disable-userns",
                           "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr"});
  // The system's libraries and programs, read-only, wherever the system
  // keeps them: on a merged /usr these are links into it.
  for (const char* top : {"/lib", "/lib64", "/bin", "/sbin"}) {
    std::error_code ec;
    fs::path target = fs::read_symlink(top, ec);
    if (!ec) {
      args.insert(args.end(), {"--symlink", target.string(), top});
    } else if (fs::is_directory(top, ec)) {
      args.insert(args.end(), {"--ro-bind", top, top});
    }
  }
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--size", std::to_string(kTmpBytes),
                           "--tmpfs", "/tmp"});
  if (in_memory) {
    args.insert(args.end(), {"--size", std::to_string(kWorkBytes), "--perms", "0700", "--tmpfs",
                             "/work", "--ro-bind", scratch + "/" + program, "/work/" + program});
  } else {
    args.insert(args.end(), {"--bind", scratch, "/work"});
  }
  args.insert(args.end(), {"--chdir", "/work", "--clearenv", "--setenv", "PATH", "/usr/bin:/bin",
                           "--setenv", "HOME", "/work"});
  for (const std::string& entry : env) {
    std::size_t eq = entry.find('=');
    args.insert(args.end(), {"--setenv", entry.substr(0, eq), entry.substr(eq + 1)});
  }
  // The process limit is set inside the sandbox's own user namespace, where
  // the kernel counts only that sandbox's processes: set outside, it would
  // count every process of the user, so that a file forking without end
  // would starve the files running beside it (as an ordinary user they all
  // run as that user) and the staff's own programs.
  std::string nproc = std::to_string(processes);
  args.insert(args.end(), {"--", kPrlimit, "--nproc=" + nproc + ":" + nproc, "--"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Gives everything under `dir` to `uid`, so that the sandbox may use it.
void give_to(const fs::path& dir, uid_t uid) {
  ::lchown(dir.c_str(), uid, uid);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ::lchown(entry.path().c_str(), uid, uid);
  }
}

// Removes a scratch folder whatever the run did to its modes.
void remove_scratch(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ec) return;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(dir.c_str(), 0700);
  fs::remove_all(dir, ec);
}

// Run as root, each sandbox runs as a user of no one, who must pass
// through every folder above its scratch folder: says which one it cannot.
std::string unreachable(const std::string& work_dir) {
  std::error_code ec;
  fs::path dir = fs::absolute(work_dir, ec);
  for (; !ec && !dir.empty(); dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH)) {
      return "run as root, the sandbox's unprivileged user cannot pass through " +
             printable(dir.string()) +
             ", which holds its scratch folder: make that under a folder "
             "others may pass through (TMPDIR=/tmp, say)";
    }
    if (dir == dir.root_path()) break;
  }
  return {};
}

}  // namespace

Sandbox::Sandbox(unsigned slot, std::string wine, std::string wine_template, SandboxLimits limits)
    : slot_(slot),
      wine_(std::move(wine)),
      wine_template_(std::move(wine_template)),
      limits_(limits) {}

RunResult Sandbox::run(const std::string& file, bool windows, std::string_view input,
                       const std::string& work_dir, const std::vector<std::string>& beside,
                       int cancel_fd) const {
  std::string pattern = work_dir + "/run.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) throw Error(work_dir + ": cannot make a scratch folder");
  fs::path scratch = name.data();
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { remove_scratch(dir); }
  } cleanup{scratch};

  std::string program = windows ? "program.exe" : "program";
  {
    std::unique_lock lock(fork_lock());
    fs::copy_file(file, scratch / program);
  }
  fs::permissions(scratch / program, fs::perms(0755));
  for (const std::string& other : beside) {
    fs::copy_file(other, scratch / fs::path(other).filename());
  }
  std::vector<std::string> env, command = {"/work/" + program};
  if (windows) {
    if (wine_.empty() || wine_template_.empty()) throw Error("no wine to run a Windows file with");
    fs::copy(wine_template_, scratch / "prefix",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    env = {"WINEPREFIX=/work/prefix", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    command = {wine_, "/work/" + program};
  }
  uid_t uid = running_as_root() ? kFirstSandboxUid + slot_ : getuid();
  if (running_as_root()) give_to(scratch, uid);

  RunOptions options;
  options.args = sandbox_command(uid, scratch, !windows, program, limits_.processes, env, command);
  options.timeout = limits_.wall;
  options.cancel_fd = cancel_fd;
  options.file_size_limit = limits_.file_size;
  // An address-space limit would break wine, which reserves much; the data
  // limit holds what a program allocates.
  options.limits = {
      {RLIMIT_CPU, limits_.cpu_seconds}, {RLIMIT_DATA, limits_.memory}, {RLIMIT_CORE, 0}};
  RunResult result = login_check::run(kChoom, input, options);
  // Once more, rather than blame the file, when the sandbox itself could
  // not start (the machine briefly out of processes, say) or, on a busy
  // machine, wine failed before the file started.
  bool setup_failed =
      result.out.empty() && (result.exit_code == 1 || result.exit_code == 126) &&
      (result.err.rfind("bwrap: ", 0) == 0 || result.err.rfind("setpriv: ", 0) == 0 ||
       result.err.rfind("choom: ", 0) == 0);
  if (!result.cancelled && (setup_failed || (windows && wine_did_not_start(result)))) {
    if (setup_failed) ::usleep(200'000);
    result = login_check::run(kChoom, input, options);
  }
  return result;
}

std::string Sandbox::problem(const std::string& work_dir) {
  if (::access(kBwrap, X_OK) != 0) {
    return std::string(kBwrap) + " is missing: install bubblewrap (apt-get install bubblewrap)";
  }
  for (const char* tool : {kPrlimit, kChoom}) {
    if (::access(tool, X_OK) != 0) {
      return std::string(tool) + " is missing (util-linux): it sets the sandbox's limits";
    }
  }
  if (running_as_root() && ::access(kSetpriv, X_OK) != 0) {
    return std::string(kSetpriv) +
           " is missing (util-linux): run as root, it is needed to run "
           "as an unprivileged user";
  }
  // The probe runs where the files will, so a folder the sandbox's user
  // cannot reach is found here and not blamed on every file graded.
  std::string own;
  if (work_dir.empty()) {
    char dir[] = "/tmp/login_check_sandbox_XXXXXX";
    if (!::mkdtemp(dir)) return "cannot make a scratch folder in /tmp";
    ::chmod(dir, 0711);  // the sandbox's user passes through to its own folder
    own = dir;
  }
  std::string work = own.empty() ? work_dir : own;
  std::string problem;
  if (running_as_root()) problem = unreachable(work);
  if (problem.empty()) {
    try {
      SandboxLimits limits;
      limits.wall = std::chrono::seconds(10);
      RunResult result = Sandbox(0, {}, {}, limits).run("/usr/bin/true", false, "", work);
      if (result.exit_code != 0) {
        std::string said = result.err.substr(0, 300);
        while (!said.empty() && said.back() == '\n') said.pop_back();
        problem = "bubblewrap cannot set up a sandbox in " + printable(work) + " (exit status " +
                  std::to_string(result.exit_code) + "): " + printable(said);
      }
    } catch (const std::exception& e) {
      problem = std::string("cannot set up a sandbox: ") + e.what();
    }
  }
  if (!own.empty()) fs::remove_all(own);
  return problem;
}

namespace {

// One wineboot into a new prefix: empty once it has made one, else what went
// wrong.
std::string boot_wine_prefix(const std::string& wine, const std::string& prefix, int cancel_fd) {
  RunOptions options;
  options.cancel_fd = cancel_fd;
  options.quiet = true;
  options.env = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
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

}  // namespace

void make_wine_template(const std::string& wine, const std::string& prefix, int cancel_fd) {
  std::string failure = boot_wine_prefix(wine, prefix, cancel_fd);
  if (failure.empty()) return;
  // On a busy machine wine's very first start in a new prefix now and then
  // fails at once (exit status 53: its own kernel32 not loaded), and every
  // Windows file would be reported as not run for it. One more try, in a
  // folder new to wine: the failed one is kept until then, so the new one
  // cannot take its place on disk, which wine would take for the same prefix.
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
