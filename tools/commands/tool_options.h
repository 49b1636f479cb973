// Each tool's options, declared once: what its main parses, the option list
// of its --help (option_list), its manual page (made from the help) and its
// completion. tests/tool_options_test.cpp checks that the rest of the help
// names no option the table lacks.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"

namespace login_check {

// The build-time generator's: the constants of one build, or a delivery's
// sets (its operands) checked and their manifest rows written.
// Each tool's arguments, as its options give them (its table binds each
// to a member): a text is empty where its option was not given.
struct GenArgs {
  std::string values, out, delivery;
  bool help = false;
};

inline constexpr DeclaredOption kGenOptions[] = {
    {.name = "--values",
     .value = "SET.params",
     .help = "the set of one build",
     .field = &field<&GenArgs::values>},
    {.name = "--out",
     .value = "FILE",
     .help = "with --values: where its constants go",
     .field = &field<&GenArgs::out>},
    {.name = "--delivery",
     .value = "ROWS",
     .help = "check the sets that follow and write their manifest rows\n"
             "to ROWS",
     .field = &field<&GenArgs::delivery>,
     .is_mode = true},
};

struct ParamsArgs {
  std::string id, offset, trailing, out, roster, out_dir, draw, passwords, check;
  bool replace = false, help = false;
};

inline constexpr DeclaredOption kParamsOptions[] = {
    {.name = "--id",
     .value = "ID",
     .help = "the student's identifier: exactly eight digits",
     .field = &field<&ParamsArgs::id>},
    {.name = "--offset",
     .value = "N",
     .help = "leading filler length, the digest's offset (0 to\n1000000)",
     .field = &field<&ParamsArgs::offset>},
    {.name = "--trailing",
     .value = "N",
     .help = "trailing filler length (0 to 1000000)",
     .field = &field<&ParamsArgs::trailing>},
    {.name = "--out",
     .value = "FILE",
     .help = "write the set to FILE, whole or not at all (default:\n"
             "standard output); a set already at FILE, or made there\n"
             "while the password was typed, is kept unless --replace\n"
             "is given",
     .field = &field<&ParamsArgs::out>},
    {.name = "--replace",
     .value = "",
     .help = "with --out: make the set anew even though FILE exists\n"
             "(its new filler no longer matches a build made from the\n"
             "old one)",
     .field = &field<&ParamsArgs::replace>,
     .only_with = "--out"},
    {.name = "--roster",
     .value = "FILE",
     .help = "make one set per student of a private roster, written\n"
             "to DIR/NAME.params (see below)",
     .field = &field<&ParamsArgs::roster>,
     .is_mode = true},
    {.name = "--out-dir",
     .value = "DIR",
     .help = "the folder for --roster's sets; made, with its\nparents, if missing",
     .field = &field<&ParamsArgs::out_dir>,
     .only_with = "--roster",
     .modes = "--roster"},
    {.name = "--draw",
     .value = "LEVEL",
     .help = "with --roster: draw a password, with a cryptographically\n"
             "secure generator, for every student whose password is\n"
             "left out (a line of name and student_id only, or an\n"
             "empty password cell), at LEVEL (below); without it such\n"
             "a line is refused",
     .field = &field<&ParamsArgs::draw>,
     .only_with = "--roster",
     .modes = "--roster"},
    {.name = "--passwords",
     .value = "FILE",
     .help = "with --draw: the private file the passwords go to, in\n"
             "the roster's format (every student's line, so that it\n"
             "serves login_check_verify --roster as it is); made with\n"
             "mode 0600 together with the sets, all or nothing. One a\n"
             "draw made before gives its students their passwords, and\n"
             "a late student's is drawn and added to it, its lines\n"
             "kept byte for byte",
     .field = &field<&ParamsArgs::passwords>,
     .only_with = "--roster",
     .modes = "--roster"},
    {.name = "--check",
     .value = "FILE",
     .help = "read a candidate from standard input exactly as a build\n"
             "reads its password (the first word; surrounding\n"
             "whitespace and anything after it do not count) and print\n"
             "'match' or 'no match' against the set in FILE; exits 0\n"
             "on a match, 1 otherwise",
     .field = &field<&ParamsArgs::check>,
     .is_mode = true},
};

struct VerifyArgs {
  std::string sets, executables, roster, timeout, jobs;
  bool part_of_roster = false, with_symbols = false, help = false;
};

inline constexpr DeclaredOption kVerifyOptions[] = {
    {.name = "--sets",
     .value = "DIR",
     .help = "the parameter sets the builds were made from",
     .field = &field<&VerifyArgs::sets>},
    {.name = "--executables",
     .value = "DIR",
     .help = "the builds: NAME, or NAME.exe, for each NAME.params",
     .field = &field<&VerifyArgs::executables>},
    {.name = "--roster",
     .value = "FILE",
     .help = "the private roster (or the passwords file of a draw):\n"
             "check the digests and run each build (see above)",
     .field = &field<&VerifyArgs::roster>},
    {.name = "--part-of-roster",
     .value = "",
     .help = "the sets are those of some of the roster's students (a\n"
             "platform's, where each student is given one): a student\n"
             "of the roster with no set is not missing",
     .field = &field<&VerifyArgs::part_of_roster>,
     .only_with = "--roster"},
    {.name = "--timeout",
     .value = "SECONDS",
     .help = "how long one run of a build may take before it counts\n"
             "as hung and is ended (default 5; 30 for Windows builds,\n"
             "which run under wine)",
     .field = &field<&VerifyArgs::timeout>},
    {.name = "--jobs",
     .value = "N",
     .help = "builds checked at once (default: one per core it may\nrun on)",
     .field = &field<&VerifyArgs::jobs>},
    {.name = "--with-symbols",
     .value = "",
     .help = "the builds keep their symbol tables on purpose (built\n"
             "with -DLOGIN_CHECK_KEEP_SYMBOLS=ON, an easier exercise):\n"
             "do not call one that has them not in release form",
     .field = &field<&VerifyArgs::with_symbols>},
};

struct GradeArgs {
  std::string sets, answers, submissions, names, identify;
  std::vector<std::string> deliveries;  // --delivery, each as given
  std::string jobs, timeout, shard, attempts;
  std::string xlsx, html, points, fill, filled, column, feedback;
  std::string decisions, handed_in, platforms, course_platforms;
  bool no_run = false, csv = false, merge = false;
  std::vector<std::string> parts;  // --merge's parts: the words after it
  bool help = false;
};

inline constexpr DeclaredOption kGradeOptions[] = {
    {.name = "--sets",
     .value = "DIR",
     .help = "the course's parameter sets: a row for each",
     .field = &field<&GradeArgs::sets>,
     .modes = "--identify"},
    {.name = "--answers",
     .value = "FILE",
     .help = "the answers students typed (see above)",
     .field = &field<&GradeArgs::answers>},
    {.name = "--submissions",
     .value = "DIR",
     .help = "the files students handed back (see above)",
     .field = &field<&GradeArgs::submissions>},
    {.name = "--delivery",
     .value = "DIR",
     .help = "with --submissions: the builds as handed out, once per\n"
             "platform, or an installed bin/ holding both",
     .repeatable = true,
     .field = &field<&GradeArgs::deliveries>,
     .only_with = "--submissions --identify",
     .modes = "--identify"},
    {.name = "--names",
     .value = "FILE",
     .help = "with --submissions: names a platform writes (see above)",
     .field = &field<&GradeArgs::names>,
     .only_with = "--submissions"},
    {.name = "--identify",
     .value = "FILE",
     .help = "name the set whose build FILE is (see above)",
     .field = &field<&GradeArgs::identify>,
     .is_mode = true},
    {.name = "--jobs",
     .value = "N",
     .help = "files checked at once (default: one per core it may\nrun on)",
     .field = &field<&GradeArgs::jobs>},
    {.name = "--timeout",
     .value = "SECONDS",
     .help = "with --submissions: how long one run of a file may take\n"
             "before it is run once more, alone among the grader's\n"
             "runs and with four times as long, and then counted as\n"
             "hung and ended (default 10)",
     .field = &field<&GradeArgs::timeout>,
     .only_with = "--submissions"},
    {.name = "--xlsx",
     .value = "FILE",
     .help = "also write the table as a workbook (identifiers as\n"
             "text, the header filtered); FILE must not exist",
     .field = &field<&GradeArgs::xlsx>,
     .not_with = "--shard",
     .instead = "with --merge",
     .modes = "--merge"},
    {.name = "--html",
     .value = "FILE",
     .help = "also write a report: one page with the course at a\n"
             "glance, the table (filtered by outcome), and a section\n"
             "per student with the runs and the changed code\n"
             "disassembled; it loads nothing and runs no script; FILE\n"
             "must not exist",
     .field = &field<&GradeArgs::html>,
     .not_with = "--shard",
     .instead = "with --merge",
     .modes = "--merge"},
    {.name = "--shard",
     .value = "K/N",
     .help = "grade the K-th of N parts; write the part, not the table",
     .field = &field<&GradeArgs::shard>},
    {.name = "--attempts",
     .value = "latest|best|all",
     .help = "which of a student's several builds counts (each is\n"
             "graded and listed in the details): latest (the default)\n"
             "by the attempt time a platform writes in the name\n"
             "(NAME_attempt_YYYY-MM-DD-HH-MM-SS_FILE), else by the\n"
             "files' times (an archive's, or the download's as\n"
             "unpacked); best, the best outcome; all, none alone.\n"
             "Where no order can be told (times missing or equal), all\n"
             "are listed and the row needs a look unless every attempt\n"
             "has the same outcome",
     .field = &field<&GradeArgs::attempts>,
     .only_with = "--submissions"},
    {.name = "--platforms",
     .value = "FILE",
     .help = "a platform column after the identifier, from FILE: a\n"
             "student a line, a tab, the platforms they were given\n"
             "builds for (linux, windows or linux,windows), as\n"
             "login_check sets writes it; each comment of --fill and\n"
             "page of --feedback names the student's too",
     .field = &field<&GradeArgs::platforms>,
     .not_with = "--shard",
     .instead = "with --merge",
     .modes = "--merge"},
    {.name = "--course-platforms",
     .value = "LIST",
     .help = "the same column, for every student --platforms does not\n"
             "name (or every student): LIST is linux, windows or\n"
             "linux,windows",
     .field = &field<&GradeArgs::course_platforms>,
     .not_with = "--shard",
     .instead = "with --merge",
     .modes = "--merge"},
    {.name = "--points",
     .value = "FILE",
     .help = "a points column after the outcome, from FILE: one\n"
             "outcome a line, a tab, its points (10, 4.5), or nothing:\n"
             "left for a person; '#' lines are ignored. A row whose\n"
             "outcome has no points keeps its cell empty, never 0, and\n"
             "the summary counts such rows",
     .field = &field<&GradeArgs::points>,
     .not_with = "--shard",
     .instead = "with --merge",
     .modes = "--merge"},
    {.name = "--fill",
     .value = "SHEET",
     .help = "also fill in the platform's grading sheet SHEET into\n"
             "--filled, for upload: an offline grading worksheet (CSV\n"
             "as the assignment's page gives it, its columns named in\n"
             "English: Identifier, Grade, Last modified (grade),\n"
             "Feedback comments), a grade centre's comma-delimited\n"
             "download of the assignment's column alone (Username, the\n"
             "column named with its ID, Feedback to Learner), or a\n"
             "Canvas gradebook export (Student, ID, ..., Section, each\n"
             "assignment as \"Title (id)\"; see --column). Each\n"
             "placed student gets a grade from --points (kept as it\n"
             "was where their outcome has none) and a feedback comment\n"
             "(their outcome, what it means, the code they changed in\n"
             "their own build; never their answer, their runs' output,\n"
             "or anything of another student), as HTML where the\n"
             "platform reads HTML, after a comment already there,\n"
             "which is kept; a Canvas gradebook takes no comments.\n"
             "A row the platform would take no grade in (Grade can be\n"
             "changed: No; a scale) is kept as it was and named, and\n"
             "points past the largest grade a row takes (Maximum\n"
             "grade, a column's Total Pts, Points Possible) refuse the\n"
             "sheet before anything is written. Every other byte of\n"
             "SHEET is kept, and SHEET is never written. A worksheet's\n"
             "row is placed by the number that ends its Identifier\n"
             "(the number in the name of the bulk download's folder\n"
             "the student's files came from, whether the folder was\n"
             "placed by its name or by its content; or a line of\n"
             "--names), else by its Full name as a folder is; a grade\n"
             "centre's by its Username as a whole (a set's name or a\n"
             "line of --names), else its Student ID; a Canvas\n"
             "gradebook's by its ID (the user id in the download's\n"
             "file names, or a line of --names), else its Student as a\n"
             "full name, SIS Login ID, SIS User ID. A row placed in\n"
             "no student, and a student in no row, are named on\n"
             "standard error. Needs --points; with\n"
             "--merge, not --shard",
     .field = &field<&GradeArgs::fill>,
     .not_with = "--shard",
     .instead = "with a grading of the whole course",
     .modes = "--merge"},
    {.name = "--filled",
     .value = "FILE",
     .help = "with --fill: where the filled sheet goes; must not exist",
     .field = &field<&GradeArgs::filled>,
     .not_with = "--shard",
     .instead = "with a grading of the whole course",
     .modes = "--merge"},
    {.name = "--column",
     .value = "TITLE|ID",
     .help = "with --fill of a Canvas gradebook export: the\n"
             "assignment's column to fill, by its title or its id\n"
             "(\"Lab 1 (12345)\": Lab 1, or 12345), where it has\n"
             "several",
     .field = &field<&GradeArgs::column>,
     .only_with = "--fill",
     .modes = "--merge"},
    {.name = "--feedback",
     .value = "ZIP",
     .help = "also write ZIP, which must not exist, for the\n"
             "platform's upload of feedback files: for each student\n"
             "whose files came from a bulk download's folder, a page\n"
             "feedback.html in a folder named as the download names\n"
             "theirs. A page holds what the Feedback comment says and,\n"
             "where the file was their own build changed, where the\n"
             "changes lie and the changed code side by side; nothing\n"
             "of another student. With --merge, not --shard",
     .field = &field<&GradeArgs::feedback>,
     .not_with = "--shard",
     .instead = "with a grading of the whole course",
     .modes = "--merge"},
    {.name = "--decisions",
     .value = "FILE",
     .help = "a person's decisions on rows (login_check decide writes\n"
             "them): NAME, an outcome, the SHA-1 of the hand-in it was\n"
             "made on, a note, tab-separated. A decision gives its\n"
             "row that outcome, \"decided by a person\" and the note,\n"
             "while the student's hand-in is the one it was made on;\n"
             "a new hand-in reopens the row (needs a look)",
     .field = &field<&GradeArgs::decisions>},
    {.name = "--handed-in",
     .value = "FILE",
     .help = "also write FILE, which must not exist: each student's\n"
             "name and the SHA-1 of what was graded for them (empty\n"
             "for nothing), which a decision is bound to. Not with\n"
             "--shard",
     .field = &field<&GradeArgs::handed_in>,
     .not_with = "--shard",
     .instead = "with a grading of the whole course"},
    {.name = "--no-run",
     .value = "",
     .help = "inspect only; run nothing",
     .field = &field<&GradeArgs::no_run>},
    {.name = "--csv",
     .value = "",
     .help = "write RFC 4180 CSV instead of tab-separated values; a\n"
             "cell a spreadsheet would take for a formula starts\n"
             "with '",
     .field = &field<&GradeArgs::csv>,
     .not_with = "--shard",
     .instead = "with --merge",
     .modes = "--merge"},
    {.name = "--merge",
     .value = "",
     .help = "join the parts that follow it (PART...) into the table",
     .field = &field<&GradeArgs::merge>,
     .is_mode = true},
};

struct PackArgs {
  std::string delivery, out;
  bool with_symbols = false, help = false;
};

inline constexpr DeclaredOption kPackOptions[] = {
    {.name = "--delivery",
     .value = "DIR",
     .help = "the builds to pack (see above)",
     .field = &field<&PackArgs::delivery>},
    {.name = "--out",
     .value = "DIR",
     .help = "where the archives go; made if missing",
     .field = &field<&PackArgs::out>},
    {.name = "--with-symbols",
     .value = "",
     .help = "the builds keep their symbol tables on purpose (built\n"
             "with -DLOGIN_CHECK_KEEP_SYMBOLS=ON, an easier exercise):\n"
             "pack them as they are",
     .field = &field<&PackArgs::with_symbols>},
};

}  // namespace login_check
