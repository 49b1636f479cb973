// The verbs of `login_check`, each run inside a course folder: the course
// file's values stand for the options of the tool a verb drives, and an
// option given on the command line overrides them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "commands/tool_options.h"
#include "course/course_file.h"

namespace login_check {

inline constexpr DeclaredOption kInitOptions[] = {
    {"--roster", "FILE"},
    {"--passwords", "FILE"},
    {"--draw", "LEVEL"},
    {"--platforms", "LIST"},
};

struct Verb {
  std::string_view name;
  std::string_view usage;    // what follows the verb, for the help
  std::string_view summary;  // one line, for `login_check --help`
  // The tool whose options the verb takes (its help is shown after the
  // verb's), or empty for none.
  std::string_view tool;
  std::span<const DeclaredOption> options;
  // Which of those options the course file's keys stand for.
  std::string_view course_gives = {};
};

inline constexpr Verb kVerbs[] = {
    {"init", "DIR [--roster FILE] [--passwords FILE] [--draw LEVEL] [--platforms LIST]",
     "make a course folder DIR with its course file", "", kInitOptions},
    {"status", "", "what is done, what is stale, and the next command", "", {}},
    {"sets", "[options of login_check_params]", "make the sets from the roster",
     "login_check_params", kParamsOptions,
     "--roster (key roster), --out-dir (sets), and with the key draw set,\n"
     "--draw and --passwords"},
    {"build",
     "",
     "build and install every platform's delivery (CMake)",
     "",
     {},
     "each platform of the key platforms is configured in builds/PLATFORM with\n"
     "the project's preset (release, or windows) from the key source, its\n"
     "delivery built (the staff tools are not) and installed into the key\n"
     "delivery"},
    {"verify", "[options of login_check_verify]", "check each platform's builds",
     "login_check_verify", kVerifyOptions,
     "--sets (key sets), --roster (passwords with draw, else roster), and for\n"
     "each platform --executables (builds/PLATFORM/delivery); a platform whose\n"
     "builds are all ok is marked verified for status"},
    {"pack", "[options of login_check_pack]", "one archive per student and platform",
     "login_check_pack", kPackOptions,
     "for each platform --delivery (builds/PLATFORM/delivery) and --out\n"
     "(archives/PLATFORM)"},
    {"grade", "[options of login_check_grade]", "grade what was handed back and typed",
     "login_check_grade", kGradeOptions,
     "--sets (key sets), --answers (answers, when the file is there),\n"
     "--submissions (submissions, when it holds anything) with --delivery\n"
     "(delivery/bin) and --names (names, when there), --points (points, when\n"
     "there); the table (grades.tsv, or grades.csv with --csv), --xlsx, --html\n"
     "and --filled go into a new folder of grades named after the time"},
};

// The help of `verb`: its usage, what the course file gives, and the help
// of the tool it drives.
std::string verb_help(const Verb& verb);

// Runs `verb` with the words after it. `init` makes a course folder; the
// other verbs read the course file found from the working folder up.
int run_verb(const Verb& verb, const std::vector<std::string>& args);

// What `login_check status` prints of the course: each step, done or not,
// what is stale, and the next command.
std::string course_status(const CourseFile& course);

}  // namespace login_check
