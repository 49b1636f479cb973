// Grades a whole class at once: every student's answer against their own
// build's set, as the build would read it, without running any build (an
// answer that opens another student's build instead is named as such); or
// every executable students handed back, looked at and run only inside a
// sandbox (handback.h, inspect.h, sandbox.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answers.h"
#include "bytes.h"
#include "digest.h"
#include "draw.h"
#include "files.h"
#include "handback.h"
#include "inspect.h"
#include "interrupt.h"
#include "login_texts.h"
#include "options.h"
#include "params.h"
#include "password_input.h"
#include "remove_tree.h"
#include "roster.h"
#include "sandbox.h"
#include "windows_dll.h"

namespace {

namespace fs = std::filesystem;
using namespace login_check;

// The answer verdicts listed here are repeated as literals in grade_answers, and the exit statuses
// are the values returned by the three modes and by main, so a change to either has to be made in
// both places. The text is a raw string: its line breaks, spaces and quotes are part of it.
constexpr char kHelp[] = R"(usage:
  login_check_grade --sets DIR --answers FILE
  login_check_grade --sets DIR --submissions DIR --delivery DIR [--jobs N] [--no-run]
  login_check_grade --sets DIR --identify FILE [--delivery DIR]

With --answers, grades the answers of a class against the sets its builds
were made from.
FILE is private, like the roster: one student a line, fields separated by a
tab, the name as in the roster (the set's file name without .params), then
the answer exactly as the student gave it. Lines starting with '#' and blank
lines are ignored. Each answer is read as a build reads its password: its
first word counts, surrounding whitespace and anything after it do not.

Writes a header row and then one tab-separated row per student to standard
output:
  name  student_id  verdict
where the verdict is one of
  logs in                     the answer opens the student's own build
  does not log in             it does not
  opens the build of NAME     it does not open their own build but opens
                              NAME's: the answer was passed between students
  no answer                   there is a set but no line in FILE, or its
                              answer is empty
then a summary on standard error. A line of FILE whose name has no set in
--sets is named by its line number on standard error, without its text, and
the rest is graded; a line whose first field is not a name a set can have
(with the two columns swapped, the "name" would be an answer), or that has
not two fields, refuses the whole file. Answers are never printed.

With --submissions, grades the executables students handed back (most
change the build rather than find the password). A student's file is NAME,
NAME.exe, or a folder NAME/ holding exactly one file, or a Windows build
with the libcrypto-3-x64.dll it was handed out with (as its archive
unpacks: that DLL is compared with the one in --delivery and run beside
it); anything else is named on standard error and skipped. For each,
without trusting its name:
  - whose build it is, found by the filler around the digest in its
    credential block, so that a changed digest or changed code does not
    hide it: the student's own, another student's (copied), several, only
    part of one, or none known;
  - what differs from that build in --delivery (the builds as handed out):
    unchanged, a different size, or how many bytes differ and where: the
    digest in the block (and whose password it now opens with), the
    greeting, code, elsewhere;
  - unless --no-run, what it does when run inside a sandbox (bubblewrap) with
    a random wrong word as its password:
      logs in with a wrong password   greets the student and logs in
      greets another identifier (ID)  logs in as someone else's build
      denies                          says "Access denined!"
      writes something else           none of these
      fails (...)                     exit status or signal
      hung                            still running after 10 s; ended
      not run (...)                   the sandbox, or wine, could not start
                                      it, twice (as the kernel saw: the file
                                      was never opened); run again
    In the sandbox a file sees the system's libraries read-only and a folder
    of its own in memory; no environment, no descriptor but its three
    streams, no network, nothing else of the machine, and nowhere else to
    write (the root and /dev are read-only, /tmp and /dev/shm small). It
    runs as an unprivileged user (run as root: a user of no one, its own)
    with limits on processes, memory (per run where a memory cgroup can be
    made, as root usually; else per process), CPU time and file size. At
    the deadline everything it started is ended, however much it writes;
    64 KiB of each of its streams is kept. Windows files run under wine, in
    a prefix of their own in memory made of links to one made once per
    grading. When no sandbox can be set up, nothing is run and the message
    says what is missing.
Writes a header row and then one tab-separated row per student: name,
student_id, verdict (the run's, or 'not run'), details. Text from a file is
never shown as it is: control bytes and non-ASCII appear as \xNN.

With --identify, names the set whose build FILE is (one found posted
somewhere), with the same findings; with --delivery, what differs too.

options:
  --jobs N     files checked at once (default: one per core)
  --no-run     inspect only; run nothing

exit status: 0 when graded (with --identify: when FILE is the build of one
set), 1 with --identify when it is not, 2 on any error (a bad line of FILE,
with every bad line named, or a set that cannot be read).
)";

// Every set of the folder, in name order.
std::vector<NamedSet> read_sets(const std::string& sets_dir) {
  // Checked first so that a mistyped folder is reported under the option's name rather than as
  // whatever error the directory iterator would throw.
  if (!fs::is_directory(sets_dir)) throw Error("option --sets: " + sets_dir + " is not a folder");
  std::vector<NamedSet> students;
  for (const auto& entry : fs::directory_iterator(sets_dir)) {
    // Other files in the folder are passed over silently. The name is what stands before the
    // extension, so ana.params gives the set ana, the same name that answers and submissions are
    // matched by.
    if (entry.path().extension() != ".params") continue;
    std::string name = entry.path().stem();
    // A name no build can have would reach the table as it stands.
    if (!is_build_name(name)) {
      // One bad name refuses the whole run instead of being skipped, and the path goes through
      // printable because a name that failed the check may hold any bytes, tabs and control
      // characters included.
      throw Error(printable(entry.path().string()) +
                  ": not the name of a build (letters, digits, '_' or '-', not starting with "
                  "'-'); rename or remove it");
    }
    students.push_back({name, read_params_file(entry.path())});
  }
  // An empty class is an error: otherwise a wrong folder would give a table with only its header
  // and exit status 0.
  if (students.empty()) throw Error("option --sets: no *.params files in " + sets_dir);
  // A directory is iterated in no particular order, so the sort is what makes the table the same
  // from run to run. It also settles the indexes: submissions and block matches refer to a set by
  // its position in this vector, which must not be reordered once they exist.
  std::sort(students.begin(), students.end(),
            [](const NamedSet& a, const NamedSet& b) { return a.name < b.name; });
  return students;
}

// Goes over the class twice: once by set, so that each student gets exactly one row even without
// an answer, and once by answer line, to report names that have no set. Only digests are compared;
// a wrong answer is looked up among all the sets' digests to see whether it opens another build.
int grade_answers(const Options& options) {
  require_only(options, {"--sets", "--answers"});
  require_given(options, {"--sets", "--answers"});
  const std::string& sets_dir = options.values.at("--sets");
  const std::string& path = options.values.at("--answers");
  std::vector<NamedSet> students = read_sets(sets_dir);
  // Holds pointers into students, so that vector must not grow or be reordered after this point.
  std::map<Digest, const NamedSet*> by_digest;
  std::set<std::string> names;
  for (const NamedSet& student : students) {
    // emplace keeps the entry already there, so if two sets had the same digest, the first in name
    // order would be the one named.
    by_digest.emplace(student.set.digest, &student);
    names.insert(student.name);
  }

  // Mapped, not read: no copy of the file's passwords to wipe, and only
  // each line's cells are kept.
  MappedFile file(path);
  warn_if_others_can_read(path, "login_check_grade");
  Answers answers = parse_answers(file.view(), path);
  // Every bad line is printed before the run is refused, so the file can be corrected in one go.
  // This comes before any grading, so standard output stays empty on refusal.
  if (!answers.errors.empty()) {
    for (const auto& error : answers.errors) {
      std::fprintf(stderr, "login_check_grade: %s\n", error.c_str());
    }
    throw Error(path + ": " + std::to_string(answers.errors.size()) +
                " bad line(s); nothing was graded");
  }
  // Points into answers.rows, which stays unchanged while the map is used. The key is the
  // student's name, and the first line for a name would win over a later one.
  std::map<std::string, const Answer*> by_name;
  for (const Answer& answer : answers.rows) by_name.emplace(answer.name, &answer);

  std::size_t logged_in = 0, denied = 0, shared = 0, missing = 0, unknown = 0;
  // The table is built in memory and written in one go at the end, so an error on the way leaves
  // no partial table on standard output.
  std::string table = "name\tstudent_id\tverdict\n";
  for (const NamedSet& student : students) {
    std::string verdict;
    auto answer = by_name.find(student.name);
    // A line with an empty cell, or only spaces, is a student who answered
    // nothing, not one whose answer is wrong.
    std::string_view word =
        answer == by_name.end() ? std::string_view() : first_word(answer->second->answer);
    if (word.empty()) {
      verdict = "no answer";
      ++missing;
    } else {
      Digest digest = sha1_of(word);
      auto opens = by_digest.find(digest);
      // The student's own digest is tested before the lookup's result is used. With a digest
      // shared by two sets, by_digest knows only the first of them, and the second student would
      // otherwise be reported as opening the first one's build.
      if (digest == student.set.digest) {
        verdict = "logs in";
        ++logged_in;
      } else if (opens != by_digest.end()) {
        verdict = "opens the build of " + opens->second->name;
        ++shared;
      } else {
        verdict = "does not log in";
        ++denied;
      }
    }
    table += student.name + "\t" + student.set.student_id + "\t" + verdict + "\n";
  }
  // The loop above goes by set and so never meets a line whose name has none. These lines are
  // reported without changing the exit status, and the message gives the line number, not the
  // text.
  for (const Answer& answer : answers.rows) {
    if (!names.count(answer.name)) {
      std::fprintf(stderr,
                   "login_check_grade: %s:%zu: names no set in %s (the line is not shown: it may "
                   "hold an answer)\n",
                   path.c_str(), answer.line, sets_dir.c_str());
      ++unknown;
    }
  }
  // fwrite may only fill the stream's buffer, so a full disk or closed pipe can first show at the
  // flush. Both are checked, or lost grades would end with status 0.
  if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
      std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the grades");
  }
  std::fprintf(stderr,
               "login_check_grade: %zu students: %zu log in, %zu do not, %zu open another "
               "student's build, %zu gave no answer; %zu line(s) name no set\n",
               students.size(), logged_in, denied, shared, missing, unknown);
  return 0;
}

// Goes by the first two bytes, not by an .exe ending. Searching backwards from position 0 compares
// only the start, so the cost does not grow with the file, and content shorter than two bytes
// gives false.
bool is_windows_file(std::string_view content) { return content.rfind("MZ", 0) == 0; }

// 256 shifted left by 20 is 268435456 bytes, or 256 MiB. The comparisons use >, so a file of
// exactly this size is still accepted.
constexpr std::size_t kLargestFile = std::size_t{256} << 20;

// The main thread prepares everything the runs share, starts the workers, and then only waits for
// them or for a signal. Workers take submissions by index and store finished rows under that
// index; the main thread joins them before it reads the rows. The locals are declared in an order
// that matters: they are destroyed in reverse, so the scratch folder goes first, then the pipe,
// and the signals are released last.
int grade_submissions(const Options& options) {
  require_only(options, {"--submissions", "--sets", "--delivery", "--jobs", "--no-run"});
  require_given(options, {"--sets", "--submissions", "--delivery"});
  std::vector<NamedSet> sets = read_sets(options.values.at("--sets"));
  const std::string& delivery = options.values.at("--delivery");
  if (!fs::is_directory(delivery)) {
    throw Error("option --delivery: " + delivery + " is not a folder");
  }
  bool running = !options.values.count("--no-run");
  // Ctrl-C (or SIGTERM, SIGHUP) ends the runs under way at once and takes
  // the scratch folder back before the grader ends: held from before the
  // folder is made, in every thread, and answered by the main thread below.
  InterruptsHeld held;
  // The read end goes to every sandbox run and to the making of the wine template; the write end
  // is used once, by the main thread, when a signal arrives. O_CLOEXEC keeps both ends out of
  // programs started with exec.
  int cancel[2];
  if (::pipe2(cancel, O_CLOEXEC) != 0) throw Error("cannot make a pipe");
  struct CloseBoth {
    int* fds;
    ~CloseBoth() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } close_both{cancel};
  // A scratch folder for the runs: others may pass through it (the sandbox
  // users must reach their own folders) but not list it.
  std::string work;
  std::string wine, wine_template;
  // With --no-run no folder is made and work stays empty, which Cleanup takes as nothing to
  // remove.
  if (running) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/login_check_grade_XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer that
    // ends in a null byte.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!::mkdtemp(dir.data())) {
      throw Error("cannot make a scratch folder " + pattern + ": " + std::strerror(errno) +
                  " (TMPDIR names where)");
    }
    work = dir.data();
    ::chmod(work.c_str(), 0711);
  }
  // Removed without following a link: the wine prefix in it is wine's, and
  // holds links to / and to the user's home.
  struct Cleanup {
    // A copy of the path, taken once work has its final value. Were Cleanup declared before the
    // folder is made, it would hold an empty string and remove nothing.
    std::string dir;
    ~Cleanup() {
      if (dir.empty()) return;
      for (const std::string& left : remove_tree(dir)) {
        std::fprintf(stderr, "login_check_grade: could not remove %s\n", left.c_str());
      }
    }
  } cleanup{work};
  // Asked only after Cleanup is in place, so that the throw below also removes the scratch folder.
  // The check comes before any submission is opened, so a machine without a working sandbox
  // refuses the run as a whole.
  if (running) {
    if (std::string problem = Sandbox::problem(work); !problem.empty()) {
      throw Error("cannot run handed-back files safely: " + problem +
                  "; nothing was run (--no-run inspects without running)");
    }
  }
  // hardware_concurrency may return 0 when the number of cores is unknown; max turns that into one
  // job.
  unsigned jobs =
      count_option(options, "--jobs", 1, 64, std::max(1u, std::thread::hardware_concurrency()));
  // The wrong word each file is given: 16 random letters.
  const DrawLevel wrong_words = draw_level("letters-16", {});
  std::vector<std::string> skipped;
  std::vector<Submission> submissions =
      collect_submissions(options.values.at("--submissions"), sets, skipped);
  // Skipped entries are named before the runs start, and they get no row in the table.
  for (const std::string& line : skipped) {
    std::fprintf(stderr, "login_check_grade: %s\n", line.c_str());
  }

  std::string dll = delivery + "/" + kWindowsDll;
  // Made once: each file is then searched for every set in one pass.
  const BlockIndex index(sets);

  // Counts rows stored, not submissions taken: the main loop waits on it, so it must rise once for
  // each submission, failed ones included.
  std::atomic<std::size_t> finished{0};

  // Sized in advance so that each worker fills the place of its own submission. The table then
  // keeps the order of collection, whichever worker finishes first.
  std::vector<std::string> rows(submissions.size());
  std::vector<std::string> verdicts(submissions.size());
  std::mutex mutex;
  std::once_flag wine_ready;
  std::string wine_problem;
  std::atomic<std::size_t> next{0};
  // Runs in several threads at once and captures everything by reference, so it must have ended
  // before the function's locals are destroyed. The slot is the thread's own number.
  auto worker = [&](unsigned slot) {
    // The atomic increment gives each index to one worker only. With 3 submissions and 2 workers,
    // indexes 0, 1 and 2 are each handed out once, and the values 3 and 4 end the two loops.
    for (std::size_t i; (i = next++) < submissions.size();) {
      const Submission& submission = submissions[i];
      // The set of the student who handed the file in. The row's student_id comes from it even
      // when the file turns out to be another student's build; that shows in the details.
      const NamedSet& own = sets[submission.own];
      // This verdict stands as it is with --no-run, where neither branch that sets another one is
      // taken.
      std::string verdict = "not run", details;
      try {
        // Looked up before the file is mapped, so an oversized one is refused unopened. The throw
        // ends in this loop's own catch: the student still gets a row and the others are graded.
        if (fs::file_size(submission.file) > kLargestFile) throw Error("larger than 256 MiB");
        // Mapped, not read: only the row is kept, whatever the file's size.
        MappedFile mapped(submission.file);
        std::string_view content = mapped.view();
        bool windows = is_windows_file(content);
        Findings findings = inspect_file(content, windows, submission.own, sets, delivery, index);
        details = findings.details;
        if (!submission.dll.empty()) {
          if (fs::file_size(submission.dll) > kLargestFile)
            throw Error("a DLL larger than 256 MiB");
          details += "; " + describe_dll(submission.dll, dll);
        }
        if (running && windows) {
          // The first worker to meet a Windows file makes the template while the others wait here,
          // and a class without Windows files never needs wine. Since call_once orders the
          // threads, wine, wine_template and wine_problem can be read afterwards without the
          // mutex.
          std::call_once(wine_ready, [&] {
            wine = find_wine();
            if (wine.empty()) {
              wine_problem = "wine64 is not installed to run a Windows file";
              return;
            }
            try {
              wine_template = work + "/wine-template";
              make_wine_template(wine, wine_template, cancel[0]);
            } catch (const std::exception& e) {
              // An exception leaving call_once would leave the flag unset, and the next worker
              // would try the template again. Kept as text, one failure counts for all Windows
              // files, and each gets it in its verdict.
              wine_problem = e.what();
            }
          });
        }
        if (running && windows && !wine_problem.empty()) {
          verdict = "not run: " + wine_problem;
        } else if (running) {
          // A fresh word is drawn for each file, so no file can know it beforehand or from another
          // run.
          std::string word = wrong_words.draw(secure_random_bytes);
          std::vector<std::string> beside;
          // The DLL handed back with it, if any: it is part of what is graded.
          const std::string& its_dll = submission.dll.empty() ? dll : submission.dll;
          // When the DLL is in neither place the file is run without it, and its verdict shows
          // what comes of that.
          if (windows && fs::exists(its_dll)) beside.push_back(its_dll);
          // The slot tells apart the sandboxes that exist at the same time: a thread has one at a
          // time, and no two threads share a number.
          Sandbox sandbox(slot, wine, wine_template);
          // The word is sent as a typed line, with the line ending the file's platform expects.
          // The cancel pipe lets an interrupt end the run before its deadline.
          SandboxRun result = sandbox.run(
              submission.file, windows, word + (windows ? "\r\n" : "\n"), work, beside, cancel[0]);
          verdict = run_verdict(result, result.started, windows, own.set.student_id);
        }
      } catch (const std::exception& e) {
        verdict = "not run";
        // What was found before the failure is kept and the reason is added after it; the "; " is
        // left out when there is nothing before it, as with a file refused for its size.
        details += std::string(details.empty() ? "" : "; ") + "cannot check it: " + e.what();
      }
      std::lock_guard lock(mutex);
      verdicts[i] = verdict;
      rows[i] = submission.name + "\t" + own.set.student_id + "\t" + verdict + "\t" +
                printable(details) + "\n";
      // Raised only after the row is stored, and on failure too, since the catch above falls
      // through to here. A path that skipped it would keep the main thread waiting forever.
      ++finished;
    }
  };
  std::vector<std::thread> threads;
  // No more threads than submissions: with 8 jobs and 3 files, 3 are started. With no files none
  // is, the wait below ends at once, and the table is only its header.
  for (unsigned j = 0; j < std::min<std::size_t>(jobs, submissions.size()); ++j) {
    threads.emplace_back(worker, j);
  }
  int interrupted = 0;
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, number);
  // sigtimedwait takes a signal that is pending, which needs these three to be blocked, as held
  // keeps them. It returns -1 when the tick of 5 ms passes without one, and the loop then looks at
  // finished again.
  while (finished < submissions.size() && !interrupted) {
    // Short, since the grading may be done in less: a file inspected
    // without running takes well under a millisecond.
    timespec tick{0, 5'000'000};
    int number = sigtimedwait(&signals, nullptr, &tick);
    if (number > 0) {
      interrupted = number;
      // Workers asking for their next submission now get an index past the end and stop; the byte
      // written to the pipe is for the runs already under way. Both are needed, or new runs would
      // start after the old ones were ended.
      next = submissions.size();
      ssize_t ignored = ::write(cancel[1], "x", 1);
      (void)ignored;
    }
  }
  // Joined before the throw below as well: destroying a std::thread that is still joinable ends
  // the program at once, without the cleanup.
  for (std::thread& thread : threads) thread.join();
  if (interrupted) throw Interrupted(interrupted);

  std::string table = "name\tstudent_id\tverdict\tdetails\n";
  std::map<std::string, std::size_t> counts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    table += rows[i];
    // Cuts the part in brackets so that like verdicts are counted together: "greets another
    // identifier (ID)" counts as "greets another identifier". A verdict without brackets is kept
    // whole, since substr accepts npos as a length. The wine message has a colon instead, so the
    // next line gathers everything starting with "not run" under one count.
    std::string kind = verdicts[i].substr(0, verdicts[i].find(" ("));
    ++counts[kind.rfind("not run", 0) == 0 ? "not run" : kind];
  }
  if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
      std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the grades");
  }
  std::string summary = std::to_string(submissions.size()) + " file(s)";
  // The map is sorted by its keys, so the kinds appear in alphabetical order, and only those that
  // occurred.
  for (const auto& [kind, count] : counts) summary += "; " + std::to_string(count) + " " + kind;
  if (running) summary += "; memory capped: " + Sandbox::memory_cap();
  std::fprintf(stderr, "login_check_grade: %s\n", summary.c_str());
  return 0;
}

// Uses the same inspection as grade_submissions but runs nothing, so it needs no sandbox, scratch
// folder or threads.
int identify_file(const Options& options) {
  require_only(options, {"--identify", "--sets", "--delivery"});
  require_given(options, {"--sets", "--identify"});
  std::vector<NamedSet> sets = read_sets(options.values.at("--sets"));
  const std::string& path = options.values.at("--identify");
  std::string delivery;
  if (auto d = options.values.find("--delivery"); d != options.values.end()) delivery = d->second;
  // Mapped, not read: a file found posted somewhere may be of any size.
  MappedFile file(path);
  std::string_view content = file.view();
  // No student handed this file in, so the place of the own set is given sets.size(), one past the
  // last valid index. The temporary BlockIndex keeps a reference to sets and lives until the call
  // returns.
  Findings findings = inspect_file(content, is_windows_file(content), sets.size(), sets, delivery,
                                   BlockIndex(sets));
  std::string line = printable(path) + ": " + printable(findings.details);
  if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the findings");
  }
  // Only a file identified as one set's build gives 0; a lone filler run, several sets or none
  // give 1. A changed digest does not matter here, as the kind stays kOne.
  return findings.identity.kind == Identity::kOne ? 0 : 1;
}

}  // namespace

// Picks the mode by which option is present. Options of two modes given together are not sorted
// out here: each mode passes require_only its own list, and --answers, for example, is not in that
// of grade_submissions.
int main(int argc, char** argv) {
  keep_secrets_out_of_dumps();
  try {
    Options options = parse_options(
        {argv + 1, argv + argc},
        {"--sets", "--answers", "--submissions", "--delivery", "--identify", "--jobs"},
        {"--no-run"});
    if (options.help) {
      print_help(kHelp);
      return 0;
    }
    if (options.values.count("--submissions")) return grade_submissions(options);
    if (options.values.count("--identify")) return identify_file(options);
    if (!options.values.count("--answers")) {
      throw Error(
          "expected what to grade: --answers FILE, --submissions DIR or --identify FILE "
          "(see --help)");
    }
    return grade_answers(options);
  } catch (const Interrupted& e) {
    // By the time this runs, unwinding has destroyed the locals of grade_submissions, so the
    // workers are joined and the scratch folder has been dealt with before the process ends by the
    // signal.
    std::fprintf(stderr,
                 "login_check_grade: %s; the runs under way were ended and nothing was "
                 "graded\n",
                 e.what());
    end_by(e.signal_number());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_check_grade: %s\n", e.what());
    // Status 2 keeps errors apart from the 1 that --identify returns for a file that is not one
    // set's build.
    return 2;
  }
}
