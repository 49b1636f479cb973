// The sandbox handed-back files run in: hostile ones change nothing of the
// machine, reach nothing of the grader and end with everything they started.
#include "sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/fixtures.h"
#include "support/kernel_memory.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

namespace fs = std::filesystem;

// A sandbox slot, and so a user, of this test process's own: tests run in
// parallel, and each counts only its own leftovers.
unsigned slot() { return 1000 + static_cast<unsigned>(getpid()) % 100000; }

// Files that try what a hostile hand-in would, run as the grader runs them.
// Each is contained: afterwards nothing outside its scratch folder was
// written or read, no connection arrived and nothing of it is running.
class SandboxTest : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    problem_ = login_check::Sandbox::problem();
    if (!problem_.empty()) GTEST_SKIP() << "no sandbox here: " << problem_;
    fs::create_directory(path("work"));
    chmod(path("work").c_str(), 0711);
    chmod(dir_.c_str(), 0711);
  }
  login_check::SandboxRun run_script(const std::string& script, std::chrono::milliseconds wall) {
    std::string file = write("hostile", "#!/bin/sh\n" + script + "\n", 0755);
    login_check::SandboxLimits limits;
    limits.wall = wall;
    return login_check::Sandbox(slot(), {}, {}, limits)
        .run(file, false, "a-wrong-word\n", path("work"));
  }
  std::string problem_;
};

// The processes of the sandbox's user (run as root, a user of its own).
std::size_t sandbox_processes() {
  if (geteuid() != 0) return 0;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == login_check::Sandbox(slot()).user()) {
      ++count;
    }
  }
  return count;
}

TEST_F(SandboxTest, SeesNothingOfTheMachineAndWritesNothingOutside) {
  std::string secret = write("roster.tsv", "ada\t01000001\tThe-Secret-1\n", 0644);
  login_check::RunResult result =
      run_script("cat " + secret + " /root/.bashrc /etc/passwd " + getenv("HOME") +
                     "/.profile 2>&1\n"
                     "ls / 2>&1\n"
                     "echo x > " +
                     path("written") +
                     "; echo x > /tmp/login_check_written; echo x > /work/ok\n"
                     "echo oom $(cat /proc/self/oom_score_adj)\n"
                     "id -u",
                 std::chrono::seconds(10));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out.find("The-Secret-1"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("root:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("No such file"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(path("written")));
  EXPECT_FALSE(fs::exists("/tmp/login_check_written"));
  // Not root inside, and its scratch folder is gone afterwards.
  EXPECT_EQ(result.out.find("\n0\n"), std::string::npos) << result.out;
  // Should memory run out, the kernel ends it first.
  EXPECT_NE(result.out.find("oom 1000\n"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(path("work")));
}

TEST_F(SandboxTest, ReachesNoPortOnThisMachine) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string port = std::to_string(ntohs(address.sin_port));
  login_check::RunResult result =
      run_script("bash -c 'echo hello > /dev/tcp/127.0.0.1/" + port + "' 2>&1; echo tried",
                 std::chrono::seconds(10));
  EXPECT_NE(result.out.find("tried"), std::string::npos);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a connection arrived";
  close(listener);
}

// A file that never started is tried once more: whether it started is the
// kernel's word (the file was opened, to run it or to load it), never what
// the run wrote. Stand-ins for wine: /bin/false gives up before it opens
// the file, as wine now and then does on a busy machine; /bin/sh runs it.
struct Start {
  const char* what;
  bool windows;
  const char* wine;
  std::string script;  // the file
  bool started;
  unsigned starts;
  std::string err;
};
void PrintTo(const Start& c, std::ostream* os) { *os << c.what; }
class SandboxStart : public SandboxTest, public testing::WithParamInterface<Start> {};

TEST_P(SandboxStart, IsTriedOnceMoreOnlyWhenTheFileWasNeverOpened) {
  const Start& c = GetParam();
  fs::create_directory(path("template"));
  std::string file = write("program.exe", "#!/bin/sh\n" + c.script + "\n", 0755);
  login_check::SandboxRun result = login_check::Sandbox(slot(), c.wine, path("template"))
                                       .run(file, c.windows, "a-wrong-word\r\n", path("work"));
  EXPECT_EQ(result.started, c.started);
  EXPECT_EQ(result.starts, c.starts);
  EXPECT_EQ(result.err, c.err);
  EXPECT_TRUE(fs::is_empty(path("work")));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SandboxStart,
    testing::Values(Start{"windows started", true, "/bin/sh", "echo ran", true, 1, ""},
                    Start{"wine gave up before opening it, twice", true, "/bin/false", "echo ran",
                          false, 2, ""},
                    // What wine writes when it fails, and its status, are a file's to fake.
                    Start{"windows exits 1 writing nothing", true, "/bin/sh", "exit 1", true, 1,
                          ""},
                    Start{"linux says the sandbox failed", false, "",
                          "echo \"bwrap: Can't mount proc\" >&2; exit 1", true, 1,
                          "bwrap: Can't mount proc\n"}),
    test::name_of<testing::TestParamInfo<Start>>);

// A file that computes without end is stopped at its CPU time, by
// SIGXCPU (the sandbox's 128 + 24), well before its deadline: its row can
// say it ran out of CPU time rather than that it crashed or hung.
TEST_F(SandboxTest, AnEndlessLoopIsStoppedAtItsCpuTime) {
  std::string file = write("spin", "#!/bin/sh\nwhile :; do :; done\n", 0755);
  login_check::SandboxLimits limits;
  limits.cpu_seconds = 1;
  limits.wall = std::chrono::seconds(300);
  login_check::SandboxRun result =
      login_check::Sandbox(slot(), {}, {}, limits).run(file, false, "a-wrong-word\n", path("work"));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 128 + SIGXCPU) << result.err;
  EXPECT_EQ(sandbox_processes(), 0u);
}

// Files that attack the grader or the machine. Each is ended at its limit or
// its deadline with everything it started, however much it writes; nothing
// of it is left running or on disk. It is given an environment variable and
// an open descriptor of the grader's, as a staff member's shell leaves them,
// and shows none of `never`: what it would show had it got through.
struct Hostile {
  const char* what;
  std::string script;
  bool hangs;  // ended at the deadline rather than by itself
  std::vector<std::string> never = {};
};
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.what; }
class SandboxHostile : public SandboxTest, public testing::WithParamInterface<Hostile> {};

TEST_P(SandboxHostile, IsEndedWithEverythingItStarted) {
  const Hostile& c = GetParam();
  setenv("LOGIN_CHECK_TEST_SECRET", "Grader-Env-Secret-01234567", 1);
  std::string secret = write("roster.tsv", "ada\t01000001\tThe-Fd-Secret-1\n", 0600);
  int inherited = open(secret.c_str(), O_RDONLY);  // no O_CLOEXEC, as inherited ones are
  ASSERT_GE(inherited, 3);
  auto start = std::chrono::steady_clock::now();
  // A file that ends by itself (at a limit) is given all the time a busy
  // machine may need to get there; one that hangs, a short deadline.
  // A file that looks for something says so once it has looked.
  login_check::SandboxRun result =
      run_script(c.script + (c.never.empty() ? "" : "\necho looked"),
                 c.hangs ? std::chrono::seconds(3) : std::chrono::seconds(120));
  close(inherited);
  if (!c.never.empty()) {
    EXPECT_NE(result.out.find("looked"), std::string::npos) << result.out << result.err;
  }
  if (c.hangs) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  EXPECT_EQ(result.timed_out, c.hangs) << result.out << result.err;
  for (const std::string& never : c.never) {
    EXPECT_EQ(result.out.find(never), std::string::npos) << result.out;
  }
  // Only a little of what it writes is kept: the grader's memory does not
  // depend on the file.
  EXPECT_LE(result.out.size(), login_check::SandboxLimits{}.output);
  EXPECT_LE(result.err.size(), login_check::SandboxLimits{}.output);
  EXPECT_EQ(sandbox_processes(), 0u) << "something of it is still running";
  EXPECT_TRUE(fs::is_empty(path("work")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SandboxHostile,
    testing::Values(
        Hostile{"sleeps forever", "sleep 1000", true},
        // The script itself forks twice, both before the bomb grows: a fork
        // after that could fail and end the script before its deadline.
        Hostile{"forks without end", "f() { f | f & }; sleep 1000 & (f) & wait", true},
        Hostile{"allocates without end", "x=xxxxxxxxxxxxxxxx; while :; do x=\"$x$x\"; done", false},
        Hostile{"leaves children behind", "(sleep 1000 &); setsid sleep 1000 & echo done", false},
        Hostile{"writes a huge file", "head -c 200000000 /dev/zero > /work/big; echo $?", false},
        Hostile{"writes without end from many processes",
                "for i in 1 2 3 4; do yes & yes >&2 & done; wait", true},
        Hostile{"reads the grader's environment",
                "cat /proc/1/environ /proc/self/environ 2>&1; env",
                false,
                {"Grader-Env-Secret"}},
        Hostile{"reads the grader's descriptors",
                "for fd in $(seq 3 60); do (cat <&$fd) 2>/dev/null; done",
                false,
                {"The-Fd-Secret"}},
        Hostile{"writes to the root and to /dev",
                "echo x > /planted && echo wrote-root; echo x > /dev/planted && echo wrote-dev; "
                "mkdir /usr/planted && echo wrote-usr",
                false,
                {"wrote-"}},
        Hostile{"fills the shared memory folder and /tmp",
                "head -c 100000000 /dev/zero > /dev/shm/big && echo filled-shm; "
                "head -c 100000000 /dev/zero > /tmp/big && echo filled-tmp",
                false,
                {"filled-"}},
        // Memory outside any address space, which only a memory cgroup
        // would count: the calls that make it are not there.
        Hostile{"keeps memory in a memfd",
                "python3 -c 'import os\ntry:\n  f = os.memfd_create(\"kept\")\n  "
                "os.write(f, bytes(1 << 20))\n  print(\"made-memfd\")\nexcept OSError as e:\n  "
                "print(\"refused\", e.errno)' 2>&1 | tail -c 200",
                false,
                {"made-memfd"}},
        Hostile{"keeps memory in System V shared memory",
                "python3 -c 'import ctypes\nlibc = ctypes.CDLL(None)\n"
                "print(\"made-shm\" if libc.shmget(0, 1 << 30, 0o1600) >= 0 else \"refused\")' "
                "2>&1 | tail -c 200",
                false,
                {"made-shm"}},
        // Shared anonymous memory is not counted by the data limit.
        Hostile{"fills 1 GiB of shared memory",
                "python3 -c 'import mmap\nm = mmap.mmap(-1, 1 << 30, flags=mmap.MAP_SHARED)\n"
                "for i in range(0, 1 << 30, 4096): m[i] = 1\nprint(\"filled-mapped\")' 2>&1 | "
                "tail -c 200",
                false,
                {"filled-mapped"}}),
    test::name_of<testing::TestParamInfo<Hostile>>);

namespace kernel {

// A file that tries to keep memory in the kernel, by each route, for a
// Linux file as root (a memory cgroup, where one can be made) and as an
// ordinary user (usually none): a call that would keep it is not there, or
// what it keeps stays within what the sandbox states, and at most 1 GiB.
using test::KernelCase;

class SandboxKernelMemory : public test::ScratchDirTest,
                            public testing::WithParamInterface<KernelCase> {};

TEST_P(SandboxKernelMemory, IsRefusedOrHeldWithinTheStatedBound) {
  const KernelCase& c = GetParam();
  std::string problem = login_check::Sandbox::problem();
  if (!problem.empty()) GTEST_SKIP() << "no sandbox here: " << problem;
  if (c.as_user && geteuid() != 0) GTEST_SKIP() << "the tests run as an ordinary user already";
  fs::create_directory(path("work"));
  chmod(dir_.c_str(), 0711);
  chmod(path("work").c_str(), 0711);
  std::vector<std::string> command = {LOGIN_CHECK_SANDBOX_RUN, path("work"),
                                      LOGIN_CHECK_KERNEL_MEMORY};
  if (c.as_user) {
    // A user of this test's own, with the scratch folder given to it.
    std::string id = std::to_string(1'810'000'000u + static_cast<unsigned>(getpid()) % 100000u);
    ASSERT_EQ(chown(path("work").c_str(), static_cast<uid_t>(std::stoul(id)),
                    static_cast<gid_t>(std::stoul(id))),
              0);
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  test::RunOptions options;
  options.args.assign(command.begin() + 1, command.end());
  options.timeout = std::chrono::seconds(300);
  test::RunResult result = test::run(command.front(), std::string(c.route.route) + "\n", options);
  test::KernelHeld said = test::kernel_held(result.out);
  ASSERT_GE(said.held, 0) << result.out << result.err;
  if (c.route.refused_linux) {
    EXPECT_EQ(said.held, 0) << result.out;
    EXPECT_EQ(said.error, c.route.refused_error) << result.out;
  }
  // A folder is full of names long before its bytes are used.
  if (c.route.names) {
    EXPECT_EQ(said.error, ENOSPC) << result.out;
  }
  std::size_t bound =
      login_check::kernel_memory_bound(login_check::kernel_limits({}, false), false);
  EXPECT_LE(bound, std::size_t{1} << 30);
  EXPECT_LE(static_cast<std::size_t>(said.held), bound) << result.out;
  EXPECT_TRUE(fs::is_empty(path("work")));
}

INSTANTIATE_TEST_SUITE_P(Routes, SandboxKernelMemory, testing::ValuesIn(test::kernel_cases()),
                         test::kernel_case_name<testing::TestParamInfo<KernelCase>>);

}  // namespace kernel

}  // namespace
