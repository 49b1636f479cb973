// Each tool's options, declared once: what its main parses, the option list
// of its --help (option_list), its manual page (made from the help) and its
// completion. tests/tool_options_test.cpp checks that the rest of the help
// names no option the table lacks.
#pragma once

#include "base/options.h"

namespace login_check {

// The build-time generator's: the constants of one build, or a delivery's
// sets (its operands) checked and their manifest rows written.
inline constexpr DeclaredOption kGenOptions[] = {
    {"--values", "SET.params", "the set of one build"},
    {"--out", "FILE", "with --values: where its constants go"},
    {"--delivery", "ROWS",
     "check the sets that follow and write their manifest rows\n"
     "to ROWS"},
};

inline constexpr DeclaredOption kParamsOptions[] = {
    {"--id", "ID", "the student's identifier: exactly eight digits"},
    {"--offset", "N", "leading filler length, the digest's offset (0 to\n1000000)"},
    {"--trailing", "N", "trailing filler length (0 to 1000000)"},
    {"--out", "FILE",
     "write the set to FILE, whole or not at all (default:\n"
     "standard output); a set already at FILE, or made there\n"
     "while the password was typed, is kept unless --replace\n"
     "is given"},
    {"--replace", "",
     "with --out: make the set anew even though FILE exists\n"
     "(its new filler no longer matches a build made from the\n"
     "old one)"},
    {"--roster", "FILE",
     "make one set per student of a private roster, written\n"
     "to DIR/NAME.params (see below)"},
    {"--out-dir", "DIR", "the folder for --roster's sets; made, with its\nparents, if missing"},
    {"--draw", "LEVEL",
     "with --roster: draw a password, with a cryptographically\n"
     "secure generator, for every student whose password is\n"
     "left out (a line of name and student_id only, or an\n"
     "empty password cell), at LEVEL (below); without it such\n"
     "a line is refused"},
    {"--passwords", "FILE",
     "with --draw: the private file the passwords go to, in\n"
     "the roster's format (every student's line, so that it\n"
     "serves login_check_verify --roster as it is); made with\n"
     "mode 0600 together with the sets, all or nothing. One a\n"
     "draw made before gives its students their passwords, and\n"
     "a late student's is drawn and added to it, its lines\n"
     "kept byte for byte"},
    {"--check", "FILE",
     "read a candidate from standard input exactly as a build\n"
     "reads its password (the first word; surrounding\n"
     "whitespace and anything after it do not count) and print\n"
     "'match' or 'no match' against the set in FILE; exits 0\n"
     "on a match, 1 otherwise"},
};

inline constexpr DeclaredOption kVerifyOptions[] = {
    {"--sets", "DIR", "the parameter sets the builds were made from"},
    {"--executables", "DIR", "the builds: NAME, or NAME.exe, for each NAME.params"},
    {"--roster", "FILE",
     "the private roster (or the passwords file of a draw):\n"
     "check the digests and run each build (see above)"},
    {"--timeout", "SECONDS",
     "how long one run of a build may take before it counts\n"
     "as hung and is ended (default 5; 30 for Windows builds,\n"
     "which run under wine)"},
    {"--jobs", "N", "builds checked at once (default: one per core it may\nrun on)"},
    {"--with-symbols", "",
     "the builds keep their symbol tables on purpose (built\n"
     "with -DLOGIN_CHECK_KEEP_SYMBOLS=ON, an easier exercise):\n"
     "do not call one that has them not in release form"},
};

inline constexpr DeclaredOption kGradeOptions[] = {
    {"--sets", "DIR", "the course's parameter sets: a row for each"},
    {"--answers", "FILE", "the answers students typed (see above)"},
    {"--submissions", "DIR", "the files students handed back (see above)"},
    {"--delivery", "DIR",
     "with --submissions: the builds as handed out, once per\n"
     "platform, or an installed bin/ holding both",
     true},
    {"--names", "FILE", "with --submissions: names a platform writes (see above)"},
    {"--identify", "FILE", "name the set whose build FILE is (see above)"},
    {"--jobs", "N", "files checked at once (default: one per core it may\nrun on)"},
    {"--timeout", "SECONDS",
     "with --submissions: how long one run of a file may take\n"
     "before it is run once more, alone among the grader's\n"
     "runs and with four times as long, and then counted as\n"
     "hung and ended (default 10)"},
    {"--xlsx", "FILE",
     "also write the table as a workbook (identifiers as\n"
     "text, the header filtered); FILE must not exist"},
    {"--html", "FILE",
     "also write a report: one page with the course at a\n"
     "glance, the table (filtered by outcome), and a section\n"
     "per student with the runs and the changed code\n"
     "disassembled; it loads nothing and runs no script; FILE\n"
     "must not exist"},
    {"--shard", "K/N", "grade the K-th of N parts; write the part, not the table"},
    {"--attempts", "latest|best|all",
     "which of a student's several builds counts (each is\n"
     "graded and listed in the details): latest (the default)\n"
     "by the attempt time a platform writes in the name\n"
     "(NAME_attempt_YYYY-MM-DD-HH-MM-SS_FILE), else by the\n"
     "files' times (an archive's, or the download's as\n"
     "unpacked); best, the best outcome; all, none alone.\n"
     "Where no order can be told (times missing or equal), all\n"
     "are listed and the row needs a look unless every attempt\n"
     "has the same outcome"},
    {"--points", "FILE",
     "a points column after the outcome, from FILE: one\n"
     "outcome a line, a tab, its points (10, 4.5), or nothing:\n"
     "left for a person; '#' lines are ignored. A row whose\n"
     "outcome has no points keeps its cell empty, never 0, and\n"
     "the summary counts such rows"},
    {"--fill", "SHEET",
     "also fill in the platform's grading sheet SHEET into\n"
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
     "--merge, not --shard"},
    {"--filled", "FILE", "with --fill: where the filled sheet goes; must not exist"},
    {"--column", "TITLE|ID",
     "with --fill of a Canvas gradebook export: the\n"
     "assignment's column to fill, by its title or its id\n"
     "(\"Lab 1 (12345)\": Lab 1, or 12345), where it has\n"
     "several"},
    {"--feedback", "ZIP",
     "also write ZIP, which must not exist, for the\n"
     "platform's upload of feedback files: for each student\n"
     "whose files came from a bulk download's folder, a page\n"
     "feedback.html in a folder named as the download names\n"
     "theirs. A page holds what the Feedback comment says and,\n"
     "where the file was their own build changed, where the\n"
     "changes lie and the changed code side by side; nothing\n"
     "of another student. With --merge, not --shard"},
    {"--no-run", "", "inspect only; run nothing"},
    {"--csv", "",
     "write RFC 4180 CSV instead of tab-separated values; a\n"
     "cell a spreadsheet would take for a formula starts\n"
     "with '"},
    {"--merge", "", "join the parts that follow it (PART...) into the table"},
};

inline constexpr DeclaredOption kPackOptions[] = {
    {"--delivery", "DIR", "the builds to pack (see above)"},
    {"--out", "DIR", "where the archives go; made if missing"},
    {"--with-symbols", "",
     "the builds keep their symbol tables on purpose (built\n"
     "with -DLOGIN_CHECK_KEEP_SYMBOLS=ON, an easier exercise):\n"
     "pack them as they are"},
};

}  // namespace login_check
