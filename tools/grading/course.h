// Grading a course: one row per student of the sets, from the answers they
// typed, the files they handed back, or both, with an outcome from a small
// fixed vocabulary that a course can mark from. The stages: collect the
// files (collect.h), inspect each (handback.h), run it in the sandbox with
// a wrong word and with the student's own answer, join everything by
// student, and write the table (table.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grading/facts.h"
#include "grading/row.h"
#include "inspect/blocks.h"
#include "inspect/handback.h"
#include "intake/collect.h"

namespace login_check {

struct CourseRequest {
  std::string sets_dir;
  std::string answers;      // the private answers file; empty for none
  std::string submissions;  // the folder of handed-back files; empty for none
  // The builds handed out (with submissions): one folder, or one per
  // platform for a course with Linux and Windows students.
  std::vector<std::string> deliveries;
  // A private file of more names for students (see read_aliases); empty
  // for none.
  std::string names;
  unsigned jobs = 1;
  bool run = true;  // run handed-back files in the sandbox
  // How long one run may take before it is run once more, alone and with
  // four times as long, and then called hung.
  std::chrono::seconds timeout{10};
  // Which of a student's several builds counts (each is graded): the
  // latest, where their names or times tell; the one with the best
  // outcome; or none, all listed for a person to look at.
  enum class Attempts { kLatest, kBest, kAll } attempts = Attempts::kLatest;
  // One part of the course (--shard K/N): part.index K-1 of part.count N.
  CoursePart part;
  // Decisions a person made on rows (read_decisions); empty for none.
  std::string decisions;
};

// A person's decision on a student's row: the outcome it gives, bound to
// the hand-in it was made on (Course::handed_in), and why.
struct Decision {
  Outcome outcome = Outcome::kNeedsALook;
  std::string digest;  // SHA-1 in hex, or empty for a row with nothing handed in
  std::string note;
  std::size_t line = 0;
};

// The decisions file: one decision a line, the set's name, a tab, the
// outcome as the table writes it, a tab, the SHA-1 of the hand-in it was
// made on (empty for none), a tab, a note; '#' lines and blank lines
// ignored, and of two lines for one student the later stands. Throws
// Error naming every bad line (one line each to `note`).
std::map<std::string, Decision> read_decisions(const std::string& path,
                                               const std::vector<NamedSet>& sets,
                                               const std::function<void(const std::string&)>& note);

// What the typed answer did.
enum class AnswerResult { kNotAsked, kNoAnswer, kLogsIn, kOpensAnother, kWrong };

// What the file handed back is, and what its runs did.
enum class FileKind {
  kNotAsked,   // no submissions were graded
  kNothing,    // nothing handed in
  kUnclear,    // more than one build, part of one, or it could not be checked
  kNotABuild,  // no known block, or not made from the build handed out
  kClassmate,  // another student's build
  kUnchanged,  // the student's own build, as handed out
  kChanged,    // the student's own build, changed
};

// The outcome of a row from what its answer and its file did.
Outcome outcome_of(AnswerResult answer, FileKind file, RunResultKind run);

// One row of a graded course with all that goes with it, so that nothing
// about a row is kept in a list of its own beside the rows.
struct CourseRow {
  Row row;
  // Where the row stands in the whole course: the student's place in name
  // order, or, for a file in no student's row, the number of students plus
  // its place among such files. Parts of a course are joined by it.
  std::size_t order = 0;
  // Its points, as a points file gives them (points.h); an empty text for
  // a row whose outcome has none, or when no points file was given.
  std::string points;
  // For the report: the runs and the changes beyond the cells.
  RowFacts facts;
  // The platforms its student was given builds for ("linux, windows"), as
  // --platforms gives them; empty where not given.
  std::string platforms = {};
};

struct Course {
  // One per student, then one per file in no student's row.
  std::vector<CourseRow> rows;
  bool points_given = false;     // whether a points file gave the rows' points
  bool platforms_given = false;  // and a platforms file their students' platforms
  std::string summary;           // one line: how many of each outcome
  std::size_t students = 0;      // of the whole course
  std::string memory_cap;        // how the sandbox's memory was capped, if files ran
  // Whether a row is a student's, not a file in no student's row.
  bool is_students(const CourseRow& row) const { return row.order < students; }
  // Each bulk download folder a student's files came from, as found, in
  // the order found: the number in its name (platform_number_in), the
  // student, and the folder as the platform's feedback-files zip names it
  // (platform_folder_in). A course's parts carry these, and the numbers
  // and folders below are made from them (place_platform_folders).
  struct PlatformFolder {
    std::string number;
    std::size_t student = 0;
    std::string folder;
  };
  std::vector<PlatformFolder> platform_seen;
  // The platform's number for the person of each student whose files came
  // from such a folder, by name or by content; a number two students'
  // files came under is left out.
  std::map<std::string, std::size_t> platform_numbers;
  // For each student with a number there, the folder of the bulk download
  // it came from.
  std::map<std::size_t, std::string> platform_folders;
  // More names for students, as --names gives them (name, student).
  Aliases aliases;
  // Each student's hand-in as graded, by name: the SHA-1 (hex) of what
  // counted (the file, with the library handed back beside it), empty
  // where nothing was; what a person's decision is bound to.
  std::map<std::string, std::string> handed_in;
  // The names a folder is placed by (the sets', and the aliases), for
  // placing what else names a student.
  std::shared_ptr<const StudentNames> names;
  // What was graded, as the request named it, for the report's heading.
  struct Sources {
    std::string sets, answers, submissions;
    std::vector<std::string> deliveries;
  } sources;
};

// Makes course.platform_numbers and platform_folders from platform_seen.
void place_platform_folders(Course& course);

// The summary line of `course` from its rows' outcomes.
std::string summarize(const Course& course);

// The words a row's details start with where a person decided it.
inline constexpr char kDecidedByAPerson[] = "decided by a person";

// The names file: one student a line, a name as a platform writes it (or
// its number for the person), a tab, then the set's name; '#' lines and
// blank lines ignored. Throws Error naming every bad line (one line each
// to `note`): no tab, a set that does not exist.
Aliases read_aliases(const std::string& path, const std::vector<NamedSet>& sets,
                     const std::function<void(const std::string&)>& note);

// Every set of the folder, in name order; throws Error naming a file that
// is not a set, or a folder without sets.
std::vector<NamedSet> read_sets(const std::string& sets_dir);

// Grades the course; throws Error for bad input (a set, the answers file,
// a folder) and Interrupted, with every run ended and the scratch folder
// removed, when SIGINT, SIGTERM or SIGHUP comes (the caller holds them).
// `note` is told, as it is found, each thing skipped or refused and why
// (one line, escaped), for standard error.
Course grade_course(const CourseRequest& request,
                    const std::function<void(const std::string&)>& note);

}  // namespace login_check
