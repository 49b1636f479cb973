// Grading one executable a student handed back: what it is, found without
// running it (inspect.h), and what its run in the sandbox (sandbox.h) says.
// The grader's handed-back mode puts these together for a folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "grading/inspect.h"
#include "runner/subprocess.h"

namespace login_check {

// The largest handed-back file (or DLL) looked at: larger ones are named,
// not read.
inline constexpr std::size_t kLargestFile = std::size_t{256} << 20;

// Whether a file is a Windows program (run under wine), by its first bytes.
inline bool is_windows_file(std::string_view content) { return content.starts_with("MZ"); }

// What a handed-back file is, found without running it.
struct Findings {
  Identity identity;
  std::string details;       // whose build, what differs (set names only)
  std::size_t build_of = 0;  // the set whose build it is (or the student's own)
  bool compared = false;     // with the build handed out, which was found
  bool unchanged = false;    // the same bytes as that build
  bool not_a_build = false;  // not made from it (see Changes)
};

// `own` is the student who handed it back, or sets.size() for nobody's;
// `delivery`, when not empty, holds the builds handed out to compare with;
// `index` is that of `sets`, made once for all the files.
Findings inspect_file(std::string_view content, bool windows, std::size_t own,
                      const std::vector<NamedSet>& sets, const std::string& delivery,
                      const BlockIndex& index);

// What differs between the DLL handed back beside a Windows file and the
// one handed out (`handed_out`, which may be missing).
std::string describe_dll(const std::string& handed_back, const std::string& handed_out);

// What a file did with a wrong word, from what it wrote and how it ended:
// "logs in with a wrong password", "greets another identifier (ID, NAME)",
// "denies", "writes something else", "fails (exit status N)", "fails
// (killed by SIGNAME, what it means)" or "hung (having written ...)", the
// end of its output escaped; or, when it never `started` (the sandbox's
// word, see SandboxRun), "not run (...)".
std::string run_verdict(const RunResult& result, bool started, bool windows,
                        const std::string& student_id, const std::vector<NamedSet>& sets);

}  // namespace login_check
