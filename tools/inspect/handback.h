// Grading one executable a student handed back: what it is, found without
// running it, and what its run in the sandbox (sandbox.h) says.
// The grader's handed-back mode puts these together for a folder.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/blocks.h"
#include "inspect/changes.h"
#include "runner/subprocess.h"

namespace login_check {

// What a handed-back file did, as the table's file column says it: each
// entry begins with one of these words, and where it says more, that
// follows in parentheses ("fails (exit status 3)"), or after a colon for
// a file the grader could not run ("not run: wine ..."). The words are
// the table's (marking scripts match them); they are listed here once.
enum class FileWord {
  kLogsIn,
  kLogsInWithAnswer,
  kGreetsAnother,
  kDenies,
  kWritesElse,
  kFails,
  kHung,
  kNotABuild,
  kNotRun,
  kSeeElsewhere,
  kNothing,
};
inline constexpr const char* kFileWords[] = {
    "logs in with a wrong password",
    "logs in with its student's answer",
    "greets another identifier",
    "denies",
    "writes something else",
    "fails",
    "hung",
    "not a build",
    "not run",
    "see a file in no student's row",
    "nothing handed in",
};
static_assert(std::size(kFileWords) == static_cast<std::size_t>(FileWord::kNothing) + 1,
              "kFileWords has a word for every FileWord, in its order");

// The file column's entry: its word, and what it is about in parentheses.
inline std::string file_word(FileWord word, const std::string& about = {}) {
  std::string text = kFileWords[static_cast<std::size_t>(word)];
  return about.empty() ? text : text + " (" + about + ")";
}

// What a handed-back file is, found without running it.
struct Findings {
  Identity identity;
  std::string details;       // whose build, what differs (set names only)
  std::size_t build_of = 0;  // the set whose build it is (or the student's own)
  bool compared = false;     // with the build handed out, which was found
  bool unchanged = false;    // the same bytes as that build
  bool not_a_build = false;  // not made from it (see Changes)
  std::string delivery;      // the folder of the build compared with
  // Damaged in transfer (line ends converted): the file as it was, which
  // is what the rest of the findings describe and what is run.
  bool damaged = false;
  std::string restored;
  // Against the build handed out: the changed code disassembled, bytes put
  // in, and where the changes lie (see Changes), for the report.
  std::vector<CodeChange> code;
  std::string added;
  Strip strip;
};

// `own` is the student who handed it back, or sets.size() for nobody's;
// `deliveries`, when not empty, hold the builds handed out to compare with
// (a Linux and a Windows one for a mixed course: a file is compared with
// the build of its own platform first); `identity` is what identify() made
// of `content`.
Findings inspect_file(std::string_view content, bool windows, std::size_t own,
                      const std::vector<NamedSet>& sets, const std::vector<std::string>& deliveries,
                      const Identity& identity);

// The libcrypto (`name`) handed back beside a build against the one it
// runs with otherwise (`handed_out`: a Windows build's DLL handed out with
// it, a Linux build's the system's; either may be missing).
struct DllComparison {
  std::string text;      // "its libcrypto-3-x64.dll: ..."
  bool differs = false;  // it is not the one handed out (or there is none to tell)
};
DllComparison describe_dll(const std::string& handed_back, const std::string& handed_out,
                           const std::string& name);

// What a run did with a wrong word, as a kind the outcome is decided from.
enum class RunResultKind { kNotRun, kLogsIn, kGreetsAnother, kNoLogin };

// A run's kind, and the words that say it in the table.
struct RunVerdict {
  RunResultKind kind = RunResultKind::kNotRun;
  std::string text;
};
// The identifier the first greeting in `out` names, if any.
std::string greeted_identifier(std::string_view out);

RunVerdict judge_run(const RunResult& result, bool started, bool windows,
                     const std::string& student_id, const std::vector<NamedSet>& sets);

// What a file did with a wrong word, from what it wrote and how it ended:
// "logs in with a wrong password", "greets another identifier (ID, NAME)",
// "denies", "writes something else", "fails (exit status N)", "fails
// (killed by SIGNAME, what it means)" or "hung (having written ...)", the
// end of its output escaped; or, when it never `started` (the sandbox's
// word, see SandboxRun), "not run (...)".
// Its words alone: judge_run(...).text.
std::string run_verdict(const RunResult& result, bool started, bool windows,
                        const std::string& student_id, const std::vector<NamedSet>& sets);

}  // namespace login_check
