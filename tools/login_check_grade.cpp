// Grades a whole class at once: every student's answer against their own
// build's set, as the build would read it, without running any build. An
// answer that opens another student's build instead is named as such.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "answers.h"
#include "bytes.h"
#include "digest.h"
#include "files.h"
#include "options.h"
#include "params.h"
#include "password_input.h"
#include "roster.h"
#include "wipe.h"

namespace {

namespace fs = std::filesystem;
using namespace login_check;

constexpr char kHelp[] = R"(usage:
  login_check_grade --sets DIR --answers FILE

Grades the answers of a class against the sets its builds were made from.
FILE is private, like the roster: one student a line, fields separated by a
tab, the name as in the roster (the set's file name without .params), then
the answer exactly as the student gave it. Lines starting with '#' and blank
lines are ignored. Each answer is read as a build reads its password: its
first word counts, surrounding whitespace and anything after it do not.

Writes a header row and then one tab-separated row per student to standard
output:
  name  student_id  verdict
where the verdict is one of
  logs in                     the answer opens the student's own build
  does not log in             it does not
  opens the build of NAME     it does not open their own build but opens
                              NAME's: the answer was passed between students
  no answer                   there is a set but no line in FILE
then a summary on standard error. A line of FILE whose name has no set is
named by its line number on standard error, without its text: with the two
columns swapped, the "name" would be an answer. Answers are never printed.

exit status: 0 when graded, 2 on any error (a bad line of FILE, with every
bad line named, or a set that cannot be read).
)";

struct Student {
  std::string name;
  ParamSet set;
};

int grade(const Options& options) {
  require_only(options, {"--sets", "--answers"});
  for (const char* name : {"--sets", "--answers"}) {
    if (!options.values.count(name))
      throw Error(std::string("missing option ") + name + " (see --help)");
  }
  const std::string& sets_dir = options.values.at("--sets");
  const std::string& path = options.values.at("--answers");
  if (!fs::is_directory(sets_dir)) throw Error("option --sets: " + sets_dir + " is not a folder");

  std::vector<Student> students;
  for (const auto& entry : fs::directory_iterator(sets_dir)) {
    if (entry.path().extension() != ".params") continue;
    std::string name = entry.path().stem();
    // A name no build can have would reach the table as it stands.
    if (!is_build_name(name)) {
      throw Error(printable(entry.path().string()) +
                  ": not the name of a build (letters, digits, '_' or '-', not starting with "
                  "'-'); rename or remove it");
    }
    students.push_back({name, read_params_file(entry.path())});
  }
  if (students.empty()) throw Error("option --sets: no *.params files in " + sets_dir);
  std::sort(students.begin(), students.end(),
            [](const Student& a, const Student& b) { return a.name < b.name; });
  std::map<Digest, const Student*> by_digest;
  std::set<std::string> names;
  for (const Student& student : students) {
    by_digest.emplace(student.set.digest, &student);
    names.insert(student.name);
  }

  std::string text = read_file(path);
  warn_if_others_can_read(path, "login_check_grade");
  Answers answers = parse_answers(text, path);
  wipe(text);
  if (!answers.errors.empty()) {
    for (const auto& error : answers.errors) {
      std::fprintf(stderr, "login_check_grade: %s\n", error.c_str());
    }
    throw Error(path + ": " + std::to_string(answers.errors.size()) +
                " bad line(s); nothing was graded");
  }
  std::map<std::string, const Answer*> by_name;
  for (const Answer& answer : answers.rows) by_name.emplace(answer.name, &answer);

  std::size_t logged_in = 0, denied = 0, shared = 0, missing = 0, unknown = 0;
  std::string table = "name\tstudent_id\tverdict\n";
  for (const Student& student : students) {
    std::string verdict;
    auto answer = by_name.find(student.name);
    if (answer == by_name.end()) {
      verdict = "no answer";
      ++missing;
    } else {
      Digest digest = sha1_of(first_word(answer->second->answer));
      auto opens = by_digest.find(digest);
      if (digest == student.set.digest) {
        verdict = "logs in";
        ++logged_in;
      } else if (opens != by_digest.end()) {
        verdict = "opens the build of " + opens->second->name;
        ++shared;
      } else {
        verdict = "does not log in";
        ++denied;
      }
    }
    table += student.name + "\t" + student.set.student_id + "\t" + verdict + "\n";
  }
  for (const Answer& answer : answers.rows) {
    if (!names.count(answer.name)) {
      std::fprintf(stderr,
                   "login_check_grade: %s:%zu: names no set in %s (the line is not shown: it may "
                   "hold an answer)\n",
                   path.c_str(), answer.line, sets_dir.c_str());
      ++unknown;
    }
  }
  if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
      std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the grades");
  }
  std::fprintf(stderr,
               "login_check_grade: %zu students: %zu log in, %zu do not, %zu open another "
               "student's build, %zu gave no answer; %zu line(s) name no set\n",
               students.size(), logged_in, denied, shared, missing, unknown);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  keep_secrets_out_of_dumps();
  try {
    Options options = parse_options({argv + 1, argv + argc}, {"--sets", "--answers"});
    if (options.help) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    return grade(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_check_grade: %s\n", e.what());
    return 2;
  }
}
