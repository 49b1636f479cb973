// The verbs of `login_check`, each run inside a course folder: the course
// file's values stand for the options of the tool a verb drives, and an
// option given on the command line overrides them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "course/course_file.h"

namespace login_check {

// The verbs' own arguments, as their tables bind them (a text is empty
// where its option was not given).
struct InitArgs {
  std::string roster, passwords, draw, platforms, from_sheet;
  bool help = false;
};
struct BuildArgs {
  std::string jobs;
  bool help = false;
};
struct HandoutArgs {
  std::string out;
  bool help = false;
};

inline constexpr DeclaredOption kInitOptions[] = {
    {"--roster", "FILE", "the private roster the sets are made from", false,
     &field<&InitArgs::roster>},
    {"--passwords", "FILE", "with --draw: the private file drawn passwords go to", false,
     &field<&InitArgs::passwords>},
    {"--draw", "LEVEL",
     "draw a password for each student the roster gives none\n"
     "(see login_check_params --help)",
     false, &field<&InitArgs::draw>},
    {"--platforms", "LIST", "linux (the default), windows, or linux,windows", false,
     &field<&InitArgs::platforms>},
    {"--from-sheet", "SHEET",
     "make the roster, --roster FILE (a new file), from the\n"
     "platform's class list: its grading worksheet, a grade\n"
     "centre's column or a Canvas gradebook export; a line per\n"
     "person, each a set name made from their name and an\n"
     "identifier drawn, their passwords left to --draw; the\n"
     "platform's numbers for them go to the course's names.tsv",
     false, &field<&InitArgs::from_sheet>},
};

inline constexpr DeclaredOption kBuildOptions[] = {
    {"--jobs", "N", "builds compiled at once (1 to 256; the default: CMake's own)", false,
     &field<&BuildArgs::jobs>},
};

inline constexpr DeclaredOption kHandoutOptions[] = {
    {"--out", "ZIP", "where the zip goes (archives/platform-handout.zip)", false,
     &field<&HandoutArgs::out>},
};

// Each verb's work, from the words after it (verbs.cpp).
int run_init(const std::vector<std::string>& words);
int run_status(const std::vector<std::string>& words);
int run_sets(const std::vector<std::string>& words);
int run_build(const std::vector<std::string>& words);
int run_verify(const std::vector<std::string>& words);
int run_pack(const std::vector<std::string>& words);
int run_handout(const std::vector<std::string>& words);
int run_grade(const std::vector<std::string>& words);
int run_decide(const std::vector<std::string>& words);

struct Verb {
  std::string_view name;
  std::string_view usage;    // what follows the verb, for the help
  std::string_view summary;  // one line, for `login_check --help`
  // The tool whose options the verb takes (its help is shown after the
  // verb's), or empty for none.
  std::string_view tool;
  std::span<const DeclaredOption> options;
  // What the course file stands for: which of those options its keys
  // give, in sentences.
  std::string_view course_file;
  int (*run)(const std::vector<std::string>& words);
  // The help of the tool it drives, shown after its own; null for none.
  std::string (*tool_help)() = nullptr;
  // What its help says before the option list, for a verb with no tool.
  std::string_view about = {};
};

inline constexpr Verb kVerbs[] = {
    {"init",
     "DIR [--roster FILE] [--passwords FILE] [--draw LEVEL] [--platforms LIST] [--from-sheet "
     "SHEET]",
     "make a course folder DIR with its course file", "", kInitOptions, "", run_init, nullptr,
     "Makes DIR (new, or an empty folder) with a commented course file,\n"
     "course.toml, and the folder handed-back files go to. Every other verb runs\n"
     "in DIR or a folder below it and reads the course file. The private files\n"
     "are named as given, outside DIR; nothing in DIR is a password."},
    {"status", "", "what is done, what is stale, and the next command", "", {}, "", run_status},
    {"sets", "[options of login_check_params]", "make the sets from the roster",
     "login_check_params", kParamsOptions,
     "The course file gives --roster (its key roster) and --out-dir (sets),\n"
     "and with the key draw set, --draw and --passwords.",
     run_sets, params_help},
    {"build", "[--jobs N]", "build and install every platform's delivery (CMake)", "",
     kBuildOptions,
     "Each platform the key platforms names is configured in builds/PLATFORM\n"
     "with the project's preset (release, or windows) from the key source;\n"
     "its delivery is built (the staff tools are not) and installed into the\n"
     "key delivery.",
     run_build},
    {"verify", "[options of login_check_verify]", "check each platform's builds",
     "login_check_verify", kVerifyOptions,
     "The course file gives --sets (its key sets), --roster (passwords with\n"
     "draw, else roster), and for each platform --executables\n"
     "(builds/PLATFORM/delivery). A platform whose builds are all ok is\n"
     "marked verified for status.",
     run_verify, verify_help},
    {"pack", "[options of login_check_pack]", "one archive per student and platform",
     "login_check_pack", kPackOptions,
     "The course file gives, for each platform, --delivery\n"
     "(builds/PLATFORM/delivery) and --out (archives/PLATFORM); --out DIR\n"
     "given for a course of both platforms puts each in DIR/PLATFORM. An\n"
     "archive whose build was made again is replaced, and said.",
     run_pack, pack_help},
    {"handout", "WORKSHEET [--out ZIP]",
     "every student's archive in one zip the platform takes back", "", kHandoutOptions,
     "WORKSHEET is the assignment's offline grading worksheet, downloaded\n"
     "from its page. The zip holds each student's archive (archives/PLATFORM,\n"
     "from login_check pack) in the folder the platform's bulk download\n"
     "names for them (Full name_NUMBER_assignsubmission_file), so that its\n"
     "upload of feedback files in a zip puts each on that student's own\n"
     "page. A row is placed by its number as a --names line (the key names)\n"
     "gives it, else by its Full name, as a download's folder is; a row\n"
     "placed in no student, and a student in no row, are named.",
     run_handout},
    {"grade", "[options of login_check_grade]", "grade what was handed back and typed",
     "login_check_grade", kGradeOptions,
     "The course file gives --sets (its key sets), --answers (answers, when\n"
     "the file is there), --submissions (submissions, when it holds\n"
     "anything) with --delivery (delivery/bin) and --names (names, when\n"
     "there), and --points (points, when there). The table (grades.tsv, or\n"
     "grades.csv with --csv), --xlsx, --html, --filled, and --feedback\n"
     "given a bare file name, go into a new folder in grades named after\n"
     "the time (a second grading in the same second gets NAME-2), every\n"
     "file mode 0600 and the folder 0700. A large course grades in\n"
     "parts, from the same files: --shard K/N writes the K-th of N parts on\n"
     "standard output (login_check grade --shard 1/2 >part1, on as many\n"
     "machines as there are parts), and login_check grade --merge part1\n"
     "part2 ... joins them into the table, with the options of the\n"
     "outputs; docs/cluster.md runs the parts with GNU parallel or Slurm.",
     run_grade, grade_help},
    {"decide",
     "NAME OUTCOME NOTE",
     "decide a row by a person, for the next gradings",
     "",
     {},
     "The course file gives the decisions file (its key decisions). The decision\n"
     "is bound to what the latest grading graded for NAME (grades/TIME/\n"
     "handed-in.tsv): each grading gives the row OUTCOME, \"decided by a\n"
     "person\" and NOTE until NAME hands in again, which reopens the row\n"
     "(needs a look). OUTCOME is written as the table writes it, in quotes.",
     run_decide}};

// The verb's summary as a sentence, for its help and its manual entry.
std::string summary_sentence(const Verb& verb);

// What `login_check --help` prints: the verbs, each with its summary.
std::string login_check_help();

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
