// The course file: one small TOML file at the top of a course folder that
// names what the course is made of and where each step writes, so that the
// `login_check` verbs run inside the folder with no path typed. Every key
// is in one table (kCourseKeys), from which the file `login_check init`
// writes and the reading of it are both made.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/platforms.h"

namespace login_check {

inline constexpr char kCourseFileName[] = "course.toml";

// A course file as read: every path absolute, made from the course folder.
struct CourseFile {
  std::filesystem::path file, folder;
  std::filesystem::path roster, passwords;  // empty when not set
  std::string draw;
  std::vector<std::string> platforms;
  // The one platform of a student the roster gives none; empty: all.
  std::string default_platform;
  std::filesystem::path student_platforms, sets, builds, delivery, archives, submissions, answers,
      names, points, decisions, grades, source;

  // The build folder of one platform.
  std::filesystem::path build_folder(const std::string& platform) const {
    return builds / platform;
  }
  // The file the verifier reads every student's password from: the
  // passwords file where passwords are drawn, else the roster. Throws
  // Error naming the key to set when there is none.
  std::filesystem::path passwords_source() const;
};

struct CourseKey {
  enum Kind {
    kPrivateFile,  // a path outside the course folder; no default
    kPath,         // a path, by default inside the course folder
    kLevel,        // a password level, or "" for none
    kPlatforms,    // an array of "linux" and "windows"
    kPlatform,     // one of them, or "" for all
  };
  std::string_view name;
  Kind kind;
  // What `init` writes: a path relative to the course folder, a level, or
  // the platforms' array as TOML; empty for a key left out.
  std::string_view fallback;
  // The comment above the key in the file `init` writes, one line or more.
  std::string_view comment;
  // Where a path key's value goes when read; null for the other kinds.
  std::filesystem::path CourseFile::*path = nullptr;
};

inline constexpr CourseKey kCourseKeys[] = {
    {"roster", CourseKey::kPrivateFile, "",
     "The private roster: one student a line, name, student_id and password,\n"
     "tab-separated (see login_check_params --help). Keep it outside this\n"
     "folder, readable by you only.",
     &CourseFile::roster},
    {"draw", CourseKey::kLevel, "",
     "The level a password is drawn at for a student the roster gives none\n"
     "(word, two-words, letters-N, filler-N); \"\" draws none."},
    {"passwords", CourseKey::kPrivateFile, "",
     "With draw: the private file every student's password goes to (made\n"
     "with mode 0600, never replaced), which the verifier then reads. Keep\n"
     "it outside this folder.",
     &CourseFile::passwords},
    {"platforms", CourseKey::kPlatforms, "[\"linux\"]",
     "The platforms the students are given builds for: \"linux\", \"windows\"\n"
     "or both (Windows builds need tools/setup-windows once per machine)."},
    {"platform", CourseKey::kPlatform, "",
     "In a course of both: the one platform a student is given builds for\n"
     "where the roster's line names none; \"\" gives such a student both.\n"
     "A roster line may end with linux or windows for its student alone."},
    {"student_platforms", CourseKey::kPath, "student-platforms.tsv",
     "The platform of each student whose roster line names one: written by\n"
     "login_check sets. Every other student gets the key above.",
     &CourseFile::student_platforms},
    {"sets", CourseKey::kPath, "sets", "The parameter sets, one per student.", &CourseFile::sets},
    {"builds", CourseKey::kPath, "builds",
     "The build folders, one per platform (builds/linux, builds/windows).", &CourseFile::builds},
    {"delivery", CourseKey::kPath, "delivery",
     "Where the builds are installed: bin/ and share/login_check/.", &CourseFile::delivery},
    {"archives", CourseKey::kPath, "archives",
     "One archive per student to hand out, a folder per platform.", &CourseFile::archives},
    {"submissions", CourseKey::kPath, "submissions",
     "The files students handed back, as the platform's bulk download gives\n"
     "them, unpacked here.",
     &CourseFile::submissions},
    {"answers", CourseKey::kPath, "answers.tsv",
     "The answers students typed: name, a tab, the answer (private: chmod 600).",
     &CourseFile::answers},
    {"names", CourseKey::kPath, "names.tsv",
     "Names as the platform writes them, a tab, the set's name; only where\n"
     "a folder's name holds neither.",
     &CourseFile::names},
    {"points", CourseKey::kPath, "points.tsv", "The points for each outcome.", &CourseFile::points},
    {"decisions", CourseKey::kPath, "decisions.tsv",
     "A person's decisions on rows, each bound to the hand-in it was made on\n"
     "(login_check decide NAME OUTCOME NOTE writes them).",
     &CourseFile::decisions},
    {"grades", CourseKey::kPath, "grades",
     "Each grading's table, workbook and report, in a folder of its own\n"
     "named after its time.",
     &CourseFile::grades},
    {"source", CourseKey::kPath, "",
     "The login_check source the builds are made from; left out, the one\n"
     "this login_check was built from.",
     &CourseFile::source},
};

// Reads `file`. Throws Error naming the file, the line and the key for a
// file that is no TOML, an unknown key, a value of the wrong kind, a
// private file inside the course folder, or draw without passwords.
CourseFile read_course_file(const std::filesystem::path& file);

// The course file in `from` or the nearest folder above it; throws Error
// when there is none.
std::filesystem::path find_course_file(const std::filesystem::path& from);

// The text `init` writes: every key with its comment; the private files,
// draw and the platforms as given (empty: left out, or the default).
std::string course_file_text(const std::string& roster, const std::string& passwords,
                             const std::string& draw, const std::vector<std::string>& platforms);

// Whether `path` is `folder` or below it, as written (no link followed).
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// "the course file's key 'K'" with its file: for refusals that name the
// key to change, given by the member it is read into, so that its name is
// kCourseKeys' alone.
std::string key_at(const CourseFile& course, std::filesystem::path CourseFile::*key);

// Before a verb runs what the course names (a build from its source, the
// builds of its delivery): the course file, its folder, and the source,
// sets, build and delivery folders it names, where they exist, must be
// the user's own (or root's) and writable by no one else, as ssh holds
// its files; whoever else can write them decides what runs. Throws Error
// naming the first path that is not, what is wrong and the fix.
void require_own_course(const CourseFile& course);

}  // namespace login_check
