// Grading a course, as login_check_grade and `login_check grade` do: the
// options go to the grading pipeline (grading/course.h), then its table is
// written; or one file is identified.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/cores.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/options.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "grading/course.h"
#include "grading/parts.h"
#include "inspect/blocks.h"
#include "inspect/executable.h"
#include "inspect/handback.h"
#include "outputs/feedback.h"
#include "outputs/feedback_zip.h"
#include "outputs/points.h"
#include "outputs/report.h"
#include "outputs/sheet.h"
#include "outputs/table.h"
#include "sets/platforms_file.h"
#include "staff/password_input.h"

namespace login_check {

constexpr char kGradeHelp[] = R"(usage:
  login_check_grade --sets DIR [--answers FILE]
                    [--submissions DIR --delivery DIR... [--names FILE]
                     [--attempts latest|best|all] [--jobs N] [--timeout SECONDS]
                     [--no-run]]
                    [--decisions FILE] [--csv] [--xlsx FILE] [--html FILE]
                    [--points FILE] [--fill SHEET --filled FILE] [--feedback ZIP]
                    [--handed-in FILE]
  login_check_grade --sets DIR [...] --shard K/N > PART
  login_check_grade --merge PART... [--csv] [--xlsx FILE] [--html FILE]
                    [--points FILE [--fill SHEET --filled FILE]] [--feedback ZIP]
  login_check_grade --sets DIR --identify FILE [--delivery DIR...]

Grades a course: one row for every student with a set in --sets, from the
answers they typed (--answers), the executables they handed back
(--submissions), or both at once. Writes a header and one row per student
to standard output, tab-separated (with --csv: RFC 4180 CSV, as learning
platforms' grade imports read it), then a summary on standard error that
counts the outcomes:
  name  student_id  answer  file  outcome  details

--answers FILE holds one student a line: the set's name, a tab, the answer
(comma-separated when FILE ends in .csv; cells quoted as spreadsheets
quote them, a byte order mark, CR LF, and a header row name/answer are
read as a spreadsheet writes them). An answer typed online, as a
platform's download gives it (onlinetext.html in the student's folder), is
read as the typed answer where the answers file has none, and said to
differ where it has another. answer is the typed answer's result:
  logs in                     it opens the student's own build
  does not log in             it does not
  opens the build of NAME     it opens NAME's build instead: the answer was
                              passed between students
  no answer                   no line for the student, or an empty answer
FILE is private, like the roster: one student a line, the set's name and
the answer exactly as the student gave it, separated by a tab. Lines
starting with '#' and blank lines are ignored. An answer is read as a build
reads its password: its first word counts. A line whose name has no set is
named by its line number on standard error, without its text; a line whose
first field is not a name a set can have, or that has not two fields,
refuses the whole file. Answers are never printed.

file (with --submissions) is what the handed-back executable did when run
in a sandbox with a random wrong word and, when it did not log in and the
student typed an answer, once more with that answer:
  logs in with a wrong password       greets its student and logs in
  logs in with its student's answer   the digest was replaced with that of
                                      the student's own word
  greets another identifier (ID, NAME)
  denies                              says "Access denined!"
  writes something else
  fails (exit status N) or fails (killed by SIGNAME, what it means); the
                                      sandbox reports a signal as status 128
                                      plus its number, so a Linux file's
                                      status past 128 is read as the signal;
                                      a status that means it could not start
                                      is said in words (a DLL not found)
  hung (having written ...)           ended after 10 s (--timeout), and
                                      again after 40 s when run once more
                                      alone; the end of what it wrote,
                                      escaped
  not a build (run: ...)              not made from the build handed out: a
                                      script, a program of its own, another
                                      format; what it did, never a patch
  not run (an archive that cannot be read)
                                      never run
  not run (not a program), not run (no program among what was handed in)
                                      only a program (ELF, PE, a script with
                                      #!) is run; anything else is listed
                                      with what it is (text, an image, ...)
  not run (...)                       with --no-run, or the sandbox or wine
                                      could not start it (run again)
  see a file in no student's row      nothing in their folder, but a file in
                                      no student's folder greets them or
                                      holds their identifier (named in the
                                      details; the row needs a look)
  nothing handed in

outcome is the first of these that applies:
  solved by the password            the typed answer logs in
  solved by a patch                 the student's own build, changed, logs in
  a classmate's build or password   the answer opens, or the file is or
                                    greets, another student's build
  changed, does not log in          the student's own build, changed, does not
  not a build of this course        no known build, or not made from one, and
                                    it does not log in
  needs a look                      a file that is not the build but logs
                                    in; several builds in one file, part of
                                    one, a changed file or a program not the
                                    build that was not run, no program among
                                    the files, an archive that cannot be read
  not solved                        a wrong answer, or the build unchanged
  nothing handed in                 neither an answer nor a file

details say what the file is: how it was found, whose build it is (by the
random filler around the digest, which patches leave alone), and how it
differs from that student's build in --delivery: bytes appended, cut or
inserted (named, with the changes in place beside them), the digest (and
whose password it now takes), the greeting (and whom it now greets), code
(by the function it falls in, and the branch on the comparison's result as
"the branch that decides the login", from the symbol maps the build kept:
../share/login_check/symbols/ of an installed bin/ as --delivery, or
../symbols/FOLDER/ of a build folder), elsewhere. Nothing from a file is shown as it is: control bytes and
non-ASCII appear as \xNN.

--submissions DIR is a folder as a learning platform's bulk download gives
it, or as students' files are simply dropped in: a folder or a file at any
depth belongs to the student whose set name or 8-digit identifier its name
holds as a whole token, whatever its case
("Ada Lovelace_01000001_assignsubmission_file_", "ada.exe", "ada/"), or a
name given for the student in --names FILE (private: one a line, a name as
the platform writes it, a tab, the set's name). In it, files of any name,
and archives of every format libarchive reads (zip, tar, 7z, rar, cab, iso
and the rest, each also compressed), which are unpacked into the grader's
scratch folder: no path of theirs is used and no link made; archives inside
archives are opened three deep, and a deeper one is named; an archive is
refused whole past 1000 entries, or 100 times its own size, or 256 MiB
unpacked, or when one student's archives together would pass 64 MiB or
the run's unpacked files 1 GiB on disk; one
refused or that cannot be read is said so in the row, never run. The
executable is the file that holds a build's block (the student's own
first), else one that looks like a program; the other files are listed in
the details, each with what it is, and never run. A file in no student's folder is placed by its
content alone where its student handed in nothing, and says so; any file
that can be placed in no student's row gets a row of its own, named after
its folder. A Windows build's libcrypto-3-x64.dll handed back beside it
is compared with the one handed out and run beside it; when the build
logs in with it and not with the course's, the DLL is named as the change.
A Linux build's libcrypto.so.3 beside it is judged alike, against the
system's.

--delivery DIR is the builds as handed out; given once per platform (or
one installed bin/ holding both), a file is compared with the build of its
own platform. A file whose only damage is line ends converted on the way
is said so, and graded as the build it was.

In the sandbox (bubblewrap) a file sees the system's libraries read-only
and a folder of its own in memory; no environment, no descriptor but its
three streams, no network, nothing else of the machine, and nowhere else to
write. It runs as an unprivileged user (run as root: a user of no one, its
own) with limits on processes, descriptors, memory (per run where a memory
cgroup can be made), CPU time and file size, and only the system calls a
run needs (no System V IPC, memfd, io_uring, keys; Unix sockets under wine
only); the summary states what the kernel may keep for it. At the deadline
everything it started is ended; 64 KiB of each of its streams is kept. Windows files run under wine,
in a prefix of their own in memory made of links to one made once per
machine and wine version and kept in the cache ($LOGIN_CHECK_CACHE, else
~/.cache/login_check; /var/cache/login_check for root). When no sandbox
can be set up, nothing is run and the message
says what is missing.

--shard K/N grades the K-th of N parts of the course (the students whose
place in name order is K-1 modulo N, the files that are theirs by content,
and for K=1 the files that are no one's) and writes the part to standard
output in a versioned text form, for --merge; each part reads the sets,
answers, submissions and deliveries from the paths it is given, and needs
nothing of the others. --merge PART... writes the course's table (and
--csv, --xlsx, --html, --fill, --feedback) from all N parts, the same bytes one grading of the
whole course gives (the report's time of grading aside); a part missing, doubled, cut short, or of another course or
version is refused by name and nothing is written; so is a part past
256 MiB (1 GiB for all parts together), a line past 1 MiB (a row's facts:
4 MiB), or a record whose fields are not those of the form. Interrupted,
it leaves neither --xlsx nor --html, nor any temporary file. Made for batch systems:
see tools/cluster/ (a Slurm job array, GNU parallel on local cores or over
ssh).

With --identify, names the set whose build FILE is (one found posted
somewhere), with the same findings; with --delivery, what differs too.

@OPTIONS@

exit status: 0 when graded (with --identify: when FILE is the build of one
set), 1 with --identify when it is not, 2 on any error (a bad line of FILE,
with every bad line named, or a set that cannot be read).
)";

namespace {

namespace fs = std::filesystem;

// What is written besides the table on standard output.
struct Outputs {
  bool csv = false;
  std::string xlsx, html;
  std::optional<Points> points;
  // --platforms FILE: each student's platforms, as a table cell says them;
  // --course-platforms LIST: those of every other student.
  std::optional<std::map<std::string, std::string>> platforms;
  std::string other_platforms;
  std::string graded;  // when, for the report
  // --fill SHEET --filled FILE: the platform's grading sheet as read, and
  // where its filled copy goes.
  std::string sheet, sheet_text, filled;
  std::string column;     // --column: a Canvas gradebook's assignment
  std::string feedback;   // --feedback ZIP
  std::string handed_in;  // --handed-in FILE
  std::string table;      // the table's file; empty for standard output
};

// A grading sheet is a line or two per student; far past any course.
constexpr std::size_t kMostSheet = std::size_t{64} << 20;

// The sheet whole, or refused by what it is: a filled copy is never made
// from part of one.
std::string read_sheet(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    throw Error("option --fill: " + path + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode))
    throw Error("option --fill: " + path + ": a symbolic link; expected the sheet itself");
  if (!S_ISREG(st.st_mode))
    throw Error("option --fill: " + path + ": " +
                (S_ISDIR(st.st_mode)    ? "a folder"
                 : S_ISFIFO(st.st_mode) ? "a FIFO"
                                        : "a device or socket") +
                "; expected the sheet, a file");
  auto too_large = [&](std::size_t size) {
    return Error("option --fill: " + path + ": " + std::to_string(size) + " bytes, more than the " +
                 std::to_string(kMostSheet >> 20) +
                 " MiB a grading sheet may be; nothing was read");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > kMostSheet)
    throw too_large(static_cast<std::size_t>(st.st_size));
  std::string text = read_file(path);
  if (text.size() > kMostSheet) throw too_large(text.size());
  return text;
}

// The outputs asked for; a file that exists is refused before anything is
// graded or read, rather than after an hour of runs.
Outputs outputs_given(const GradeArgs& args, const std::string& table_file) {
  Outputs outputs;
  outputs.table = table_file;
  if (!table_file.empty() && fs::exists(fs::symlink_status(table_file)))
    throw Error(table_file + " already exists; it was kept");
  outputs.csv = args.csv;
  outputs.xlsx = args.xlsx;
  outputs.html = args.html;
  outputs.filled = args.filled;
  outputs.feedback = args.feedback;
  outputs.handed_in = args.handed_in;
  for (auto [option, file] : {std::pair{"--xlsx", &outputs.xlsx},
                              {"--html", &outputs.html},
                              {"--filled", &outputs.filled},
                              {"--feedback", &outputs.feedback},
                              {"--handed-in", &outputs.handed_in}}) {
    if (!file->empty() && fs::exists(fs::symlink_status(*file)))
      throw Error(std::string("option ") + option + ": " + *file + " already exists; it was kept");
  }
  // Read before anything is graded, so that a bad line stops the grader
  // at once rather than after its runs.
  if (!args.points.empty()) outputs.points = read_points(args.points);
  if (!args.platforms.empty() || !args.course_platforms.empty()) outputs.platforms.emplace();
  if (!args.platforms.empty()) {
    for (const PlatformsLine& line :
         parse_platforms_file(read_file(args.platforms), "option --platforms: " + args.platforms))
      outputs.platforms->emplace(line.name, platforms_said(line.platforms));
  }
  if (!args.course_platforms.empty()) {
    const std::optional<std::vector<std::string>> list = platform_list(args.course_platforms);
    if (!list)
      throw Error("option --course-platforms: expected linux, windows or linux,windows, not " +
                  printable(args.course_platforms));
    outputs.other_platforms = platforms_said(*list);
  }
  if (args.fill.empty() != args.filled.empty())
    throw Error(args.filled.empty() ? "option --fill: expected --filled FILE too"
                                    : "option --filled: expected --fill SHEET too");
  if (!args.fill.empty()) {
    if (!outputs.points) throw Error("option --fill: expected --points FILE, for the grades");
    outputs.sheet = args.fill;
    // Read and checked before anything is graded; the downloaded sheet is
    // never written.
    outputs.sheet_text = read_sheet(outputs.sheet);
    outputs.column = args.column;
    sheet_columns(read_sheet_records(outputs.sheet_text, outputs.sheet), outputs.sheet,
                  outputs.column);
  }
  std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  outputs.graded = when;
  return outputs;
}

int write_course(Course course, const Outputs& outputs);

int grade(const GradeArgs& args, const std::string& table_file) {
  // Every option but --identify's and --merge's, which choose modes of
  // their own before this one, belongs to a grading.
  require_given("--sets", args.sets);
  CourseRequest request;
  request.sets_dir = args.sets;
  request.answers = args.answers;
  request.submissions = args.submissions;
  request.deliveries = args.deliveries;
  request.names = args.names;
  request.decisions = args.decisions;
  if (!request.submissions.empty() && args.deliveries.empty()) require_given("--delivery", "");
  request.run = !args.no_run;
  if (!args.attempts.empty()) {
    const std::string& rule = args.attempts;
    using Rule = CourseRequest::Attempts;
    if (rule == "latest")
      request.attempts = Rule::kLatest;
    else if (rule == "best")
      request.attempts = Rule::kBest;
    else if (rule == "all")
      request.attempts = Rule::kAll;
    else
      throw Error("option --attempts: expected latest, best or all, not " + printable(rule));
  }
  request.jobs = count_option("--jobs", args.jobs, 1, 64, std::min(64u, usable_cores()));
  request.timeout = std::chrono::seconds(count_option("--timeout", args.timeout, 1, 3600, 10));
  const bool shard = !args.shard.empty();
  if (shard) request.part = parse_shard(args.shard);
  Outputs outputs = outputs_given(args, table_file);
  // Ctrl-C (or SIGTERM, SIGHUP) ends the runs under way at once and takes
  // the scratch folder back before the grader ends.
  InterruptsHeld held;
  Course course = grade_course(request, [](const std::string& note) {
    std::fprintf(stderr, "login_check_grade: %s\n", note.c_str());
  });
  if (shard) {
    std::string part = write_part(course, read_sets(request.sets_dir), request.part,
                                  !request.answers.empty(), !request.submissions.empty());
    if (std::fwrite(part.data(), 1, part.size(), stdout) != part.size() ||
        std::fflush(stdout) != 0) {
      throw Error("standard output: cannot write the part");
    }
    std::fprintf(stderr, "login_check_grade: part %s: %s\n", args.shard.c_str(),
                 course.summary.c_str());
    return 0;
  }
  return write_course(course, outputs);
}

// The table of `course` on standard output (TSV, or CSV), with a workbook
// and a report where asked; the summary on standard error.
int write_course(Course course, const Outputs& outputs) {
  bool csv = outputs.csv;
  if (outputs.points) apply_points(course, *outputs.points);
  if (outputs.platforms) {
    course.platforms_given = true;
    for (CourseRow& row : course.rows) {
      if (!course.is_students(row)) continue;
      auto it = outputs.platforms->find(row.row.name);
      row.platforms = it != outputs.platforms->end() ? it->second : outputs.other_platforms;
    }
  }
  // The outputs are put in place together, or none: an interrupt or a
  // failure while any is made leaves nothing. Each is written beside its
  // place as it is made, the report a piece at a time, so that no two are
  // in memory at once.
  FileBatch files(Existing::kKeep);
  if (!outputs.xlsx.empty())
    files.add({outputs.xlsx, xlsx_of(table_of(course), outputs.xlsx), 0600});
  if (!outputs.html.empty())
    files.add(outputs.html, 0600,
              [&](const FileBatch::Put& put) { make_report_html(course, outputs.graded, put); });
  std::vector<std::string> sheet_notes;
  if (!outputs.filled.empty()) {
    // Each student's grade and feedback, by set; only students' rows.
    std::vector<SheetEntry> entries(course.students);
    for (const CourseRow& row : course.rows) {
      if (!course.is_students(row)) continue;
      entries[row.order] = {row.row.name, row.points,
                            feedback_for(row.row, row.facts, row.platforms)};
    }
    FilledSheet sheet = fill_sheet(
        outputs.sheet_text, outputs.sheet, entries,
        [&](const SheetPerson& person) { return student_of_sheet_row(course, person); },
        outputs.column);
    // Names, grades and comments of the class: for staff only.
    files.add({outputs.filled, std::move(sheet.text), 0600});
    sheet_notes = std::move(sheet.notes);
    sheet_notes.push_back(outputs.filled + ": " + std::to_string(sheet.filled) + " rows of " +
                          outputs.sheet + " filled" +
                          (sheet.left ? ", " + std::to_string(sheet.left) +
                                            " students' rows kept as they were (said above)"
                                      : std::string()));
  }
  if (!outputs.feedback.empty()) {
    // Each student's page, for the student alone until uploaded.
    files.add({outputs.feedback, feedback_zip(course, outputs.feedback, &sheet_notes), 0600});
    sheet_notes.push_back(outputs.feedback + ": " + std::to_string(course.platform_folders.size()) +
                          " students' feedback pages, by the bulk download's folders");
  }
  if (!outputs.handed_in.empty()) {
    // What each decision is bound to; names of the class: for staff only.
    std::string text;
    for (const auto& [name, digest] : course.handed_in) text += name + "\t" + digest + "\n";
    files.add({outputs.handed_in, std::move(text), 0600});
  }
  std::string table = csv ? to_csv(table_of(course)) : to_tsv(table_of(course));
  // A table kept in a file goes with the others: names and outcomes of the
  // class, for staff only.
  if (!outputs.table.empty()) {
    files.add({outputs.table, std::move(table), 0600});
    table.clear();
  }
  files.commit();
  for (const std::string& note : sheet_notes)
    std::fprintf(stderr, "login_check_grade: %s\n", note.c_str());
  if (outputs.table.empty() &&
      (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
       std::fflush(stdout) != 0)) {
    throw Error("standard output: cannot write the grades");
  }
  std::fprintf(stderr, "login_check_grade: %s\n", course.summary.c_str());
  return 0;
}

int merge(const GradeArgs& args, const std::string& table_file) {
  Outputs outputs = outputs_given(args, table_file);
  // Ctrl-C (or SIGTERM, SIGHUP) while the parts are read or the outputs
  // written takes back whatever was written, as in a grading.
  InterruptsHeld held;
  return write_course(merge_parts(args.parts), outputs);
}

int identify_file(const GradeArgs& args) {
  require_given("--sets", args.sets);
  std::vector<NamedSet> sets = read_sets(args.sets);
  const std::string& path = args.identify;
  // Mapped, not read: a file found posted somewhere may be of any size.
  MappedFile file(path);
  std::string_view content = file.view();
  Findings findings = inspect_file(content, is_windows_file(content), sets.size(), sets,
                                   args.deliveries, identify(content, sets, BlockIndex(sets)));
  std::string line = printable(path) + ": " + printable(findings.details);
  if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the findings");
  }
  return findings.identity.kind == Identity::kOne ? 0 : 1;
}

}  // namespace

std::string grade_help() { return help_with_options(kGradeHelp, kGradeOptions); }

GradeArgs parse_grade_args(std::vector<std::string> words) {
  // --merge takes the parts that follow it, as a shell's wildcard gives
  // them: every word up to the next option.
  std::vector<std::string> parts;
  if (auto at = std::find(words.begin(), words.end(), "--merge"); at != words.end()) {
    auto end = std::find_if(at + 1, words.end(),
                            [](const std::string& word) { return word.rfind("--", 0) == 0; });
    parts.assign(at + 1, end);
    words.erase(at + 1, end);
  }
  GradeArgs args = parse_args<GradeArgs>(words, kGradeOptions);
  args.parts = std::move(parts);
  return args;
}

int grade_command(const GradeArgs& args, const std::string& table_file) {
  check_option_rules(args, kGradeOptions);
  if (!args.identify.empty()) return identify_file(args);
  if (args.merge) return merge(args, table_file);
  if (args.answers.empty() && args.submissions.empty()) {
    throw Error(
        "expected what to grade: --answers FILE, --submissions DIR (or both) or --identify "
        "FILE (see --help)");
  }
  return grade(args, table_file);
}

}  // namespace login_check
