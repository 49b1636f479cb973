// Grading one executable a student handed back: what it is, found without
// running it (inspect.h), and what its run in the sandbox (sandbox.h) says.
// The grader's handed-back mode puts these together for a folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inspect.h"
#include "subprocess.h"

namespace login_check {

struct Submission {
  std::string name;     // the student's, as the file or folder is named
  std::string file;     // the file to grade
  std::string dll;      // the Windows DLL handed back beside it, if any
  std::size_t own = 0;  // index of the student's set
};

// The handed-back files of `dir`: NAME, NAME.exe or NAME/ holding exactly
// one file (or, as a Windows archive unpacks, one file and the DLL), for
// each NAME with a set, in name order. Every other entry is left out, with
// one line in `skipped` saying why (its name escaped).
std::vector<Submission> collect_submissions(const std::string& dir,
                                            const std::vector<NamedSet>& sets,
                                            std::vector<std::string>& skipped);

// What a handed-back file is, found without running it.
struct Findings {
  Identity identity;
  std::string details;       // whose build, what differs (set names only)
  std::size_t build_of = 0;  // the set whose build it is (or the student's own)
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
// "logs in with a wrong password", "greets another identifier (ID)",
// "denies", "writes something else", "fails (...)" or "hung"; or, when it
// never `started` (the sandbox's word, see SandboxRun), "not run (...)".
std::string run_verdict(const RunResult& result, bool started, bool windows,
                        const std::string& student_id);

}  // namespace login_check
