#include "sandbox/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/remove_tree.h"
#include "runner/wine.h"
#include "sandbox/syscalls.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

constexpr char kBwrap[] = "/usr/bin/bwrap";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kPrlimit[] = "/usr/bin/prlimit";
constexpr char kChoom[] = "/usr/bin/choom";
// Run as root, a sandbox runs as a user of no one: this one plus 64 for
// each grader (by its process number, which no two running at once share,
// and which is at most 2^22) plus its slot, so that no two runs share a
// user; the last is below 2^31.
constexpr uid_t kFirstSandboxUid = 1'000'000'000;
constexpr unsigned kSlotsPerGrader = 64;
// The sandbox's /work (its folder, and for a Windows file the wine prefix
// made of links), /tmp and /dev/shm: memory, each capped in bytes and in
// names (files, folders, links: each name the kernel keeps for them is
// memory too, which a size in bytes does not count). The wine prefix
// made of links is about 930 names.
struct MemoryFolder {
  const char* inside;
  std::size_t bytes, names;
  unsigned mode;
};
constexpr MemoryFolder kMemoryFolders[] = {
    {"/work", std::size_t{128} << 20, 8192, 0700},
    {"/tmp", std::size_t{64} << 20, 4096, 01777},
    {"/dev/shm", std::size_t{16} << 20, 1024, 01777},
};
// Where the wine prefix made once per grading is seen, read-only.
constexpr char kTemplateInside[] = "/opt/wine-template";

bool running_as_root() { return geteuid() == 0; }

// A memory cgroup per run, under the cgroup this process is in, where the
// machine lets it make one: cgroup v1's memory hierarchy, or v2 with the
// memory controller given to its children. Found once.
class MemoryCgroups {
 public:
  static const MemoryCgroups& here() {
    static const MemoryCgroups cgroups;
    return cgroups;
  }
  const std::string& base() const { return base_; }
  bool v2() const { return v2_; }

  // The cgroups named after a grader's process number, of graders gone:
  // that process no longer exists, so none of them is a running grader's.
  // An empty cgroup is removed by rmdir; one still holding a process is
  // left as it is.
  std::size_t remove_dead() const {
    if (base_.empty()) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base_, ec)) {
      std::string name = entry.path().filename();
      if (name.rfind("login_check.", 0) != 0) continue;
      std::string rest = name.substr(std::strlen("login_check."));
      if (rest.rfind("probe.", 0) == 0) rest = rest.substr(std::strlen("probe."));
      std::size_t digits = rest.find_first_not_of("0123456789");
      if (digits == 0 || rest.empty()) continue;
      auto pid = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
      if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      if (::rmdir(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
  }

  // Makes a cgroup capped at `bytes`; its folder, or empty when none.
  std::string make(std::size_t bytes) const {
    if (base_.empty()) return {};
    static std::atomic<unsigned> count{0};
    std::string dir =
        base_ + "/login_check." + std::to_string(::getpid()) + "." + std::to_string(count++);
    if (::mkdir(dir.c_str(), 0700) != 0) return {};
    std::string limit = std::to_string(bytes);
    bool capped =
        v2_ ? write(dir + "/memory.max", limit) : write(dir + "/memory.limit_in_bytes", limit);
    // Swap would take what the cap keeps out of memory.
    if (v2_) {
      write(dir + "/memory.swap.max", "0");
    } else if (::access((dir + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0) {
      write(dir + "/memory.memsw.limit_in_bytes", limit);
    }
    if (!capped) {
      ::rmdir(dir.c_str());
      return {};
    }
    return dir;
  }

 private:
  MemoryCgroups() {
    std::ifstream self("/proc/self/cgroup");
    std::string v1_path, v2_path;
    for (std::string line; std::getline(self, line);) {
      std::size_t first = line.find(':'), second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      std::string controllers = line.substr(first + 1, second - first - 1);
      std::string path = line.substr(second + 1);
      if (line.rfind("0::", 0) == 0) v2_path = path;
      std::size_t at = controllers.find("memory");
      if (at != std::string::npos) v1_path = path;
    }
    if (!v1_path.empty() && try_base("/sys/fs/cgroup/memory" + v1_path, false)) return;
    if (!v2_path.empty()) try_base("/sys/fs/cgroup" + v2_path, true);
  }
  bool try_base(const std::string& dir, bool v2) {
    std::string probe = dir + "/login_check.probe." + std::to_string(::getpid());
    if (::mkdir(probe.c_str(), 0700) != 0) return false;
    bool usable =
        ::access((probe + (v2 ? "/memory.max" : "/memory.limit_in_bytes")).c_str(), W_OK) == 0;
    ::rmdir(probe.c_str());
    if (usable) {
      base_ = dir;
      v2_ = v2;
    }
    return usable;
  }
  static bool write(const std::string& file, const std::string& text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }

  std::string base_;
  bool v2_ = false;
};

// Removes a run's cgroup once its processes are gone.
struct CgroupRemover {
  std::string dir;
  ~CgroupRemover() {
    if (dir.empty()) return;
    for (int attempt = 0; attempt < 50 && ::rmdir(dir.c_str()) != 0 && errno == EBUSY; ++attempt) {
      ::usleep(10'000);
    }
  }
};

// The arguments for choom that run `command` inside the sandbox. `fds`
// pairs each descriptor the sandbox binds with where it appears inside (an
// empty place for the seccomp filter's):
// bound by descriptor, no path of the staff's machine is on the command
// line for other users' `ps` to show.
std::vector<std::string> sandbox_command(uid_t uid,
                                         const std::vector<std::pair<int, std::string>>& memory,
                                         const std::vector<std::pair<int, std::string>>& fds,
                                         const KernelLimits& kernel,
                                         const std::vector<std::string>& env,
                                         const std::vector<std::string>& command) {
  // Many processes, each within its limits, can still take together more
  // memory than the machine has: the kernel then ends the sandbox's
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
  // Every place it may write is memory of a fixed size in bytes and in
  // names: its folder, /tmp and /dev/shm, mounted for this run alone
  // (bubblewrap's own can be sized in bytes only). The root and /dev
  // themselves are made read-only last.
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
  for (const auto& [fd, inside] : memory)
    args.insert(args.end(), {"--bind-fd", std::to_string(fd), inside});
  for (const auto& [fd, inside] : fds) {
    if (inside.empty()) {
      args.insert(args.end(), {"--seccomp", std::to_string(fd)});
    } else {
      args.insert(args.end(), {"--ro-bind-fd", std::to_string(fd), inside});
    }
  }
  args.insert(args.end(),
              {"--remount-ro", "/dev", "--remount-ro", "/", "--chdir", "/work", "--clearenv",
               "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", "/work"});
  for (const std::string& entry : env) {
    std::size_t eq = entry.find('=');
    args.insert(args.end(), {"--setenv", entry.substr(0, eq), entry.substr(eq + 1)});
  }
  // The process limit is set inside the sandbox's own user namespace, where
  // the kernel counts only that sandbox's processes: set outside, it would
  // count every process of the user, so that a file forking without end
  // would starve the files running beside it (as an ordinary user they all
  // run as that user) and the staff's own programs.
  // The descriptors and queued signals are held there too, for the same
  // reason, and since what the kernel keeps for a run grows with them.
  auto limit = [](const char* option, std::size_t value) {
    return std::string(option) + "=" + std::to_string(value) + ":" + std::to_string(value);
  };
  args.insert(args.end(), {"--", kPrlimit, limit("--nproc", kernel.tasks),
                           limit("--nofile", kernel.descriptors),
                           limit("--sigpending", kernel.queued_signals), "--"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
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

// Makes the folder the sandbox's user takes its files from: only that user
// (and the grader) may enter it, so that no other local user can reach
// what it holds while it runs.
std::string make_run_folder(const std::string& work_dir, uid_t uid) {
  std::string made = make_unique_folder(work_dir + "/run.XXXXXX");
  if (made.empty()) {
    throw Error(work_dir + ": cannot make a scratch folder: " + std::strerror(errno));
  }
  if (running_as_root()) {
    // Its group is the sandbox user's own, which nobody else has.
    if (::chown(made.c_str(), 0, uid) != 0 || ::chmod(made.c_str(), 0710) != 0) {
      int err = errno;
      remove_tree(made);
      throw Error(work_dir +
                  ": cannot give the scratch folder to the sandbox: " + std::strerror(err));
    }
  }
  return made;
}

// Whether the one watch of `inotify` saw its file opened.
bool opened(int inotify) {
  alignas(inotify_event) char buffer[4096];
  bool seen = false;
  for (ssize_t n; (n = ::read(inotify, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->mask & IN_OPEN) seen = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return seen;
}

}  // namespace

Sandbox::Sandbox(unsigned slot, std::string wine, std::string wine_template, SandboxLimits limits)
    : slot_(slot),
      wine_(std::move(wine)),
      wine_template_(std::move(wine_template)),
      limits_(limits) {}

uid_t Sandbox::user() const {
  if (!running_as_root()) return ::getuid();
  return kFirstSandboxUid + static_cast<uid_t>(::getpid()) * kSlotsPerGrader +
         slot_ % kSlotsPerGrader;
}

KernelLimits kernel_limits(const SandboxLimits& limits, bool windows) {
  std::size_t names = 0;
  for (const MemoryFolder& folder : kMemoryFolders) names += folder.names;
  return {windows ? limits.wine_processes : limits.processes,
          windows ? limits.wine_descriptors : limits.descriptors,
          windows ? limits.wine_address_space : limits.address_space, limits.queued_signals, names};
}

namespace {

std::size_t mib(std::size_t bytes) { return (bytes + (std::size_t{1} << 20) - 1) >> 20; }

// 29179 as "29,179".
std::string grouped(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string said;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) said += ',';
    said += digits[i];
  }
  return said;
}

}  // namespace

std::string Sandbox::memory_cap() {
  const SandboxLimits limits;
  if (!MemoryCgroups::here().base().empty()) {
    return "a memory cgroup per run, of " + std::to_string(limits.total_memory >> 20) + " MiB (" +
           std::to_string(limits.wine_total_memory >> 20) +
           " MiB under wine), the kernel's memory for it included";
  }
  // Without a cgroup, what the kernel keeps for a run is bounded by the
  // calls it is given and its per-process limits alone, as
  // kernel_memory_bound() counts them: a Linux file's is a few hundred
  // MiB. Under wine none is stated: wine's server takes record locks,
  // which nothing counts, and the Unix sockets wine needs may each keep
  // connections waiting, more by themselves than most machines have.
  return "per process only (no memory cgroup can be made here): each of at most " +
         std::to_string(limits.processes) +
         " processes is held to its data and address-space limits, the folders it writes are "
         "sized in bytes and in names, and the calls it is given keep at most " +
         grouped(mib(kernel_memory_bound(kernel_limits(limits, false), false))) +
         " MiB in the kernel for a Linux file; under wine no bound is stated (wine's server "
         "takes record locks, which no limit counts, and connections left waiting on its Unix "
         "sockets may keep " +
         grouped(mib(kernel_memory_bound(kernel_limits(limits, true), true))) +
         " MiB by themselves); a memory cgroup would hold the whole run to " +
         std::to_string(limits.total_memory >> 20) + " MiB (" +
         std::to_string(limits.wine_total_memory >> 20) + " MiB under wine)";
}

std::string Sandbox::unbounded_warning() {
  if (!MemoryCgroups::here().base().empty()) return {};
  const SandboxLimits limits;
  return "warning: no memory cgroup can be made here, so what a Windows file keeps in the "
         "kernel is not bounded (record locks through wine's server; connections left waiting "
         "on the Unix sockets wine needs, up to " +
         grouped(mib(kernel_memory_bound(kernel_limits(limits, true), true))) +
         " MiB), a Linux file's is, to " +
         grouped(mib(kernel_memory_bound(kernel_limits(limits, false), false))) +
         " MiB: grade as root, or in a memory cgroup of your own (with cgroup v2 and the "
         "memory controller delegated to users: systemd-run --user --scope -p Delegate=yes "
         "login_check grade)";
}

std::vector<std::string> Sandbox::remove_dead_graders_cgroups() {
  const MemoryCgroups& cgroups = MemoryCgroups::here();
  std::size_t removed = cgroups.remove_dead();
  if (!removed) return {};
  return {"removed " + std::to_string(removed) + " memory cgroup(s) under " + cgroups.base() +
          " that graders which ended without removing them left"};
}

SandboxRun Sandbox::run(const std::string& file, bool windows, std::string_view input,
                        const std::string& work_dir,
                        const std::vector<std::pair<std::string, std::string>>& beside,
                        int cancel_fd) const {
  if (windows && (wine_.empty() || wine_template_.empty())) {
    throw Error("no wine to run a Windows file with");
  }
  std::string folder = make_run_folder(work_dir, user());
  struct Cleanup {
    std::string dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{folder};

  // What the sandbox is given, as copies only the grader and the sandbox's
  // user may reach: the file (while no run forks, so that no child holds
  // it open for writing), then what goes beside it.
  std::vector<std::string> names = {windows ? "program.exe" : "program"};
  {
    std::unique_lock lock(fork_lock());
    fs::copy_file(file, folder + "/" + names[0]);
  }
  fs::permissions(folder + "/" + names[0], fs::perms(0755));
  for (const auto& [other, name] : beside) {
    // Only a plain name of the grader's choosing: nothing of a student's
    // path decides where the copy goes.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      throw Error("a file beside the program needs a plain name");
    names.push_back(name);
    fs::copy_file(other, folder + "/" + names.back());
    // A program beside it (the build a launcher starts) may be run by it;
    // anything else is only read.
    const std::string magic = read_at_most(other, 4);
    const bool program = magic ==
                             "\x7f"
                             "ELF" ||
                         magic.starts_with("#!");
    fs::permissions(folder + "/" + names.back(), fs::perms(program ? 0755 : 0644));
  }
  SandboxRun result = run_once(folder, windows, input, names, cancel_fd);
  // Once more when the file never started: the sandbox could not be set up
  // (the machine briefly out of processes, say), or wine, on a busy
  // machine, gave up before it opened the file.
  if (!result.started && !result.cancelled) {
    if (!windows) ::usleep(200'000);
    result = run_once(folder, windows, input, names, cancel_fd);
    result.starts = 2;
  }
  return result;
}

SandboxRun Sandbox::run_once(const std::string& folder, bool windows, std::string_view input,
                             const std::vector<std::string>& names, int cancel_fd) const {
  // The folders the run's memory folders are mounted over, in a
  // namespace of the run's own; each is then bound by a descriptor whose
  // number is kept for it here.
  const std::string mounts = make_run_folder(fs::path(folder).parent_path().string(), user());
  struct Unmade {
    const std::string& dir;
    ~Unmade() { remove_tree(dir); }
  } unmade{mounts};
  std::vector<Fd> held;
  std::vector<std::pair<int, std::string>> memory;
  std::vector<RunOptions::MemoryFolder> memory_folders;
  for (const MemoryFolder& each : kMemoryFolders) {
    const std::string at = mounts + "/" + fs::path(each.inside).filename().string();
    if (::mkdir(at.c_str(), 0700) != 0)
      throw Error(printable(at) + ": cannot make: " + std::strerror(errno));
    held.emplace_back(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held.back().get() < 0)
      throw Error(printable(at) + ": cannot open: " + std::strerror(errno));
    char options[128];
    std::snprintf(options, sizeof options, "size=%zu,nr_inodes=%zu,mode=%o,uid=%u,gid=%u",
                  each.bytes, each.names, each.mode, static_cast<unsigned>(user()),
                  static_cast<unsigned>(running_as_root() ? user() : ::getgid()));
    memory_folders.push_back({options, held.back().get()});
    memory.emplace_back(held.back().get(), each.inside);
  }
  // Bound by descriptor: what the sandbox is given, and the wine prefix.
  std::vector<std::pair<int, std::string>> fds;
  auto bind = [&](const std::string& path, const std::string& inside) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) throw Error(printable(path) + ": cannot open: " + std::strerror(errno));
    held.emplace_back(fd);
    fds.emplace_back(fd, inside);
  };
  for (const std::string& name : names) bind(folder + "/" + name, "/work/" + name);
  if (windows) bind(wine_template_, kTemplateInside);
  held.push_back(syscall_filter_pipe(windows));
  fds.emplace_back(held.back().get(), "");

  // The kernel tells whether the file was opened, to run it or to load it:
  // the run's own word on whether it started, which nothing it writes can
  // change.
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.get() < 0 ||
      ::inotify_add_watch(watch.get(), (folder + "/" + names[0]).c_str(), IN_OPEN) < 0) {
    throw Error(std::string("cannot watch the file's start: ") + std::strerror(errno));
  }

  std::vector<std::string> env, command = {"/work/" + names[0]};
  // What is beside a Linux file is a library it loads by name, looked for
  // in its folder first as a student's own machine would with this set.
  if (!windows && names.size() > 1) env = {"LD_LIBRARY_PATH=/work"};
  if (windows) {
    // Fontconfig, which wine loads for its fonts, finds no configuration
    // in the sandbox and says so on standard error at every start, lines
    // the student's program never wrote: an empty one of the run's own
    // keeps its output theirs.
    env = {"WINEPREFIX=/work/prefix", "WINEDEBUG=-all", kWineDllOverrides,
           "FONTCONFIG_FILE=/work/prefix/fonts.conf"};
    // The prefix made once is shared read-only: each run gets a prefix of
    // its own in memory, made of folders and links to the shared files, so
    // that what wine writes (the registry, written whole and renamed into
    // place) is the run's own, and the next file sees none of it. The
    // drives are links of wine's own and are copied as they are. The file
    // in which wine notes its server's folder is the template's own, and
    // readable only by whoever made it: each run's wine writes its own.
    std::string t = kTemplateInside;
    command = {"/bin/sh", "-c",
               "cp -rs " + t + "/. /work/prefix && rm -f /work/prefix/wineserver && { [ ! -d " + t +
                   "/dosdevices ] || cp -a --remove-destination " + t +
                   "/dosdevices/. /work/prefix/dosdevices/; } && echo '<fontconfig/>' " +
                   ">/work/prefix/fonts.conf && exec \"$0\" \"$@\"",
               wine_, "/work/" + names[0]};
  }

  RunOptions options;
  options.args =
      sandbox_command(user(), memory, fds, kernel_limits(limits_, windows), env, command);
  for (const auto& [fd, inside] : fds) options.keep_fds.push_back(fd);
  for (const auto& [fd, inside] : memory) options.keep_fds.push_back(fd);
  options.memory_folders = std::move(memory_folders);
  // Nothing of the grader's environment reaches bubblewrap, whose first
  // process, the sandbox's process 1, keeps what it was started with.
  options.clear_env = true;
  options.env = {"PATH=/usr/bin:/bin"};
  options.timeout = limits_.wall;
  options.cancel_fd = cancel_fd;
  options.file_size_limit = limits_.file_size;
  options.output_cap = limits_.output;
  CgroupRemover cgroup{
      MemoryCgroups::here().make(windows ? limits_.wine_total_memory : limits_.total_memory)};
  if (!cgroup.dir.empty()) options.cgroup_procs = cgroup.dir + "/cgroup.procs";
  options.limits = {
      {RLIMIT_CPU, limits_.cpu_seconds}, {RLIMIT_DATA, limits_.memory}, {RLIMIT_CORE, 0}};
  // Shared and mapped memory escapes the data limit; the address space
  // holds it per process, with or without a cgroup for the whole.
  options.address_space_limit = windows ? limits_.wine_address_space : limits_.address_space;
  SandboxRun result;
  static_cast<RunResult&>(result) = login_check::run(kChoom, input, options);
  result.started = opened(watch.get());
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
    own = make_unique_folder("/tmp/login_check_sandbox_XXXXXX");
    if (own.empty()) return "cannot make a scratch folder in /tmp";
    ::chmod(own.c_str(), 0711);  // the sandbox's user passes through to its own folder
  }
  std::string work = own.empty() ? work_dir : own;
  std::string problem;
  if (running_as_root()) problem = unreachable(work);
  if (problem.empty()) {
    try {
      SandboxLimits limits;
      limits.wall = std::chrono::seconds(10);
      SandboxRun result = Sandbox(0, {}, {}, limits).run("/usr/bin/true", false, "", work);
      if (result.exit_code != 0 || !result.started) {
        std::string said = result.err.substr(0, 300);
        while (!said.empty() && said.back() == '\n') said.pop_back();
        problem = "bubblewrap cannot set up a sandbox in " + printable(work) + " (exit status " +
                  std::to_string(result.exit_code) + "): " + printable(said);
      }
    } catch (const std::exception& e) {
      problem = std::string("cannot set up a sandbox: ") + e.what();
    }
  }
  if (!own.empty()) remove_tree(own);
  return problem;
}

}  // namespace login_check
