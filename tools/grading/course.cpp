#include "grading/course.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/in_order.h"
#include "base/interrupt.h"
#include "base/records.h"
#include "base/remove_tree.h"
#include "base/windows_dll.h"
#include "inspect/executable.h"
#include "inspect/handback.h"
#include "intake/collect.h"
#include "runner/wine.h"
#include "sandbox/sandbox.h"
#include "sandbox/scratch.h"
#include "staff/answers.h"
#include "staff/draw.h"
#include "staff/password_input.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "staff/wipe.h"

namespace login_check {

namespace fs = std::filesystem;

Outcome outcome_of(AnswerResult answer, FileKind file, RunResultKind run) {
  bool own = file == FileKind::kChanged || file == FileKind::kUnchanged;
  if (answer == AnswerResult::kLogsIn) return Outcome::kSolvedByPassword;
  if (file == FileKind::kChanged && run == RunResultKind::kLogsIn) return Outcome::kSolvedByPatch;
  if (answer == AnswerResult::kOpensAnother || file == FileKind::kClassmate ||
      (own && run == RunResultKind::kGreetsAnother))
    return Outcome::kClassmate;
  if (file == FileKind::kChanged && run == RunResultKind::kNoLogin) return Outcome::kChangedNoLogin;
  // A file that is not the build yet logs in (a program of the student's
  // own, one that unpacks or wraps the build) is for a person to judge;
  // so is the build as handed out logging in, which it cannot do alone.
  bool logs_in = run == RunResultKind::kLogsIn || run == RunResultKind::kGreetsAnother;
  if (file == FileKind::kNotABuild && !logs_in) return Outcome::kNotABuild;
  if (file == FileKind::kUnclear || file == FileKind::kChanged || file == FileKind::kNotABuild ||
      (file == FileKind::kUnchanged && logs_in))
    return Outcome::kNeedsALook;
  if (answer == AnswerResult::kWrong || file == FileKind::kUnchanged) return Outcome::kNotSolved;
  return Outcome::kNothingHandedIn;
}

Aliases read_aliases(const std::string& path, const std::vector<NamedSet>& sets,
                     const std::function<void(const std::string&)>& note) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < sets.size(); ++i) by_name.emplace(sets[i].name, i);
  std::string text = read_file(path);
  if (std::optional<std::string> utf8 = utf8_of_utf16(text, path)) text = std::move(*utf8);
  Aliases aliases;
  std::size_t bad = 0, number = 0;
  // Read as the other files staff keep are: a spreadsheet's byte order
  // mark is no part of the first name.
  std::string_view rest = text;
  skip_byte_order_mark(rest);
  while (!rest.empty()) {
    std::string line(take_line(rest));
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // A name in a legacy code page would match no one's, silently.
    if (!is_utf8(line)) {
      ++bad;
      note(printable(path) + ":" + std::to_string(number) + ": " + kNotUtf8);
      continue;
    }
    std::size_t tab = line.find('\t');
    std::string alias = tab == std::string::npos ? std::string() : line.substr(0, tab);
    std::string name = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    auto set = by_name.find(name);
    if (alias.empty() || set == by_name.end()) {
      ++bad;
      note(printable(path) + ":" + std::to_string(number) +
           (alias.empty() ? ": expected a name, a tab, then a set's name"
                          : ": no set named '" + printable(name) + "' in the sets folder"));
      continue;
    }
    aliases.emplace_back(alias, set->second);
  }
  if (bad) {
    throw Error(printable(path) + ": " + std::to_string(bad) + " bad line(s); nothing was graded");
  }
  return aliases;
}

std::map<std::string, Decision> read_decisions(
    const std::string& path, const std::vector<NamedSet>& sets,
    const std::function<void(const std::string&)>& note) {
  std::set<std::string, std::less<>> names;
  for (const NamedSet& set : sets) names.insert(set.name);
  std::string text = read_file(path);
  if (std::optional<std::string> utf8 = utf8_of_utf16(text, path)) text = std::move(*utf8);
  std::map<std::string, Decision> decisions;
  std::size_t bad = 0, number = 0;
  std::string_view rest = text;
  skip_byte_order_mark(rest);
  while (!rest.empty()) {
    const std::string line(take_line(rest));
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const std::string& what) {
      ++bad;
      note(printable(path) + ":" + std::to_string(number) + ": " + what);
    };
    const std::vector<std::string_view> fields = split_tabs(line);
    if (!is_utf8(line)) {
      fail(kNotUtf8);
      continue;
    }
    if (fields.size() != 4) {
      fail(
          "expected a set's name, an outcome, the SHA-1 of the hand-in and a note, "
          "tab-separated (login_check decide writes them)");
      continue;
    }
    const std::optional<Outcome> outcome = outcome_named(fields[1]);
    const bool digest_ok =
        fields[2].empty() || (fields[2].size() == 40 &&
                              fields[2].find_first_not_of("0123456789abcdef") == std::string::npos);
    if (!names.count(fields[0]))
      fail("no set named '" + printable(std::string(fields[0])) + "' in the sets folder");
    else if (!outcome)
      fail("'" + printable(std::string(fields[1])) + "' is none of the table's outcomes");
    else if (!digest_ok)
      fail("expected the SHA-1 of the hand-in in hex (40 digits), or nothing for none");
    else
      decisions[std::string(fields[0])] = {*outcome, std::string(fields[2]), std::string(fields[3]),
                                           number};
  }
  if (bad)
    throw Error(printable(path) + ": " + std::to_string(bad) + " bad line(s); nothing was graded");
  return decisions;
}

std::vector<NamedSet> read_sets(const std::string& sets_dir) {
  if (!fs::is_directory(sets_dir)) throw Error("option --sets: " + sets_dir + " is not a folder");
  std::vector<NamedSet> students;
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
            [](const NamedSet& a, const NamedSet& b) { return a.name < b.name; });
  return students;
}

namespace {

// The typed answers, as each student's build would read them: the first
// word, kept only as long as the grading needs it.
struct TypedAnswers {
  std::vector<AnswerResult> results;
  std::vector<std::string> texts;  // the answer column
  std::vector<std::string> words;  // wiped when the grading ends
  // Students whose answer typed online differs from the answers file's.
  std::set<std::size_t> disagree;
  bool given() const { return !results.empty(); }
  ~TypedAnswers() {
    for (std::string& word : words) wipe(word);
  }
};

// What an answer does: logs in to the student's own build, opens a
// classmate's, or neither.
void judge_answer(std::string_view word, std::size_t student, const std::vector<NamedSet>& sets,
                  AnswerResult& result, std::string& text) {
  if (word.empty()) {
    result = AnswerResult::kNoAnswer;
    text = "no answer";
    return;
  }
  Digest digest = sha1_of(word);
  if (digest == sets[student].set.digest) {
    result = AnswerResult::kLogsIn;
    text = "logs in";
    return;
  }
  for (const NamedSet& other : sets) {
    if (other.set.digest == digest) {
      result = AnswerResult::kOpensAnother;
      text = "opens the build of " + other.name;
      return;
    }
  }
  result = AnswerResult::kWrong;
  text = "does not log in";
}

// The text of an answer typed online, as the platform's page holds it:
// its tags taken for spaces and its character references decoded, so that
// its first word is the word typed. Read whole, at most 64 KiB. Canvas's
// page names the assignment and the student before the answer, which it
// puts in the page's one <div> (the names are escaped, so no tag of
// theirs can open one): only what that holds is read.
std::string online_answer(const std::string& path, bool canvas) {
  std::string page = read_at_most(path, std::size_t{64} << 10);
  if (canvas) {
    const std::size_t open = page.find("<div");
    const std::size_t start = open == std::string::npos ? open : page.find('>', open);
    const std::size_t end = page.rfind("</div>");
    std::string inside = start == std::string::npos || end == std::string::npos || end <= start
                             ? std::string()
                             : page.substr(start + 1, end - start - 1);
    wipe(page);
    page = std::move(inside);
  }
  std::string text;
  text.reserve(page.size());
  for (std::size_t i = 0; i < page.size();) {
    if (page[i] == '<') {
      std::size_t end = page.find('>', i);
      text += ' ';
      i = end == std::string::npos ? page.size() : end + 1;
    } else if (page[i] == '&') {
      std::size_t end = page.find(';', i);
      std::string_view name = end == std::string::npos || end - i > 10
                                  ? std::string_view()
                                  : std::string_view(page).substr(i + 1, end - i - 1);
      static const std::pair<std::string_view, const char*> kNamed[] = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
      const char* replaced = nullptr;
      for (const auto& [n, r] : kNamed)
        if (name == n) replaced = r;
      std::uint32_t code = 0;
      bool numeric = name.size() > 1 && name[0] == '#';
      if (numeric) {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        numeric = ec == std::errc() && ptr == digits.data() + digits.size() && code > 0 &&
                  code < 0x110000 && (code < 0xd800 || code > 0xdfff);
      }
      if (replaced) {
        text += replaced;
      } else if (numeric && code == 0xa0) {
        text += ' ';
      } else if (numeric) {
        // As UTF-8, the form the build reads its input in.
        utf8proc_uint8_t encoded[4];
        utf8proc_ssize_t length =
            utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), encoded);
        text.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
      } else {
        text += '&';
        ++i;
        continue;
      }
      i = end + 1;
    } else {
      text += page[i++];
    }
  }
  wipe(page);
  std::string word(first_word(text));
  wipe(text);
  return word;
}

void grade_answers(const std::string& path, const std::string& sets_dir,
                   const std::vector<NamedSet>& sets, TypedAnswers& typed,
                   const std::function<void(const std::string&)>& note) {
  std::map<Digest, const NamedSet*> by_digest;
  for (const NamedSet& student : sets) by_digest.emplace(student.set.digest, &student);
  // Mapped, not read: no copy of the file's passwords to wipe, and only
  // each line's cells are kept.
  MappedFile file(path);
  warn_if_others_can_read(path, "login_check_grade");
  // A spreadsheet's "Unicode text" is UTF-16: read as the text it is,
  // from a copy wiped once read.
  std::optional<std::string> utf8 = utf8_of_utf16(file.view(), path);
  Answers answers = parse_answers(utf8 ? std::string_view(*utf8) : file.view(), path);
  if (utf8) wipe(*utf8);
  for (const auto& line : answers.notes) note(line);
  if (!answers.errors.empty()) {
    for (const auto& error : answers.errors) note(error);
    throw Error(path + ": " + std::to_string(answers.errors.size()) +
                " bad line(s); nothing was graded");
  }
  // A build takes a password as the bytes typed: an answer that is not
  // UTF-8 and opens a build as it is stands. One that opens none is read
  // in no encoding at all: the file was saved in a code page, and its
  // right answers would read as wrong ones.
  std::size_t legacy = 0;
  for (const Answer& answer : answers.rows) {
    if (is_utf8(answer.name) && is_utf8(answer.answer)) continue;
    if (by_digest.count(sha1_of(first_word(answer.answer)))) continue;
    note(path + ":" + std::to_string(answer.line) + ": " + kNotUtf8 +
         " (the line is not shown: it may hold an answer)");
    ++legacy;
  }
  if (legacy)
    throw Error(path + ": " + std::to_string(legacy) + " line(s) not in UTF-8; nothing was graded");
  std::map<std::string, const Answer*> by_name;
  for (const Answer& answer : answers.rows) by_name.emplace(answer.name, &answer);
  for (const NamedSet& student : sets) {
    auto answer = by_name.find(student.name);
    // A line with an empty cell, or only spaces, is a student who answered
    // nothing, not one whose answer is wrong.
    std::string_view word =
        answer == by_name.end() ? std::string_view() : first_word(answer->second->answer);
    typed.words.emplace_back(word);
    if (word.empty()) {
      typed.results.push_back(AnswerResult::kNoAnswer);
      typed.texts.push_back("no answer");
      continue;
    }
    Digest digest = sha1_of(word);
    auto opens = by_digest.find(digest);
    if (digest == student.set.digest) {
      typed.results.push_back(AnswerResult::kLogsIn);
      typed.texts.push_back("logs in");
    } else if (opens != by_digest.end()) {
      typed.results.push_back(AnswerResult::kOpensAnother);
      typed.texts.push_back("opens the build of " + opens->second->name);
    } else {
      typed.results.push_back(AnswerResult::kWrong);
      typed.texts.push_back("does not log in");
    }
  }
  std::set<std::string> names;
  for (const NamedSet& student : sets) names.insert(student.name);
  for (const Answer& answer : answers.rows) {
    if (!names.count(answer.name)) {
      note(path + ":" + std::to_string(answer.line) + ": names no set in " + sets_dir +
           " (the line is not shown: it may hold an answer)");
    }
  }
}

struct FileGrade {
  FileKind kind = FileKind::kNothing;
  RunResultKind run = RunResultKind::kNotRun;
  std::string verdict = file_word(FileWord::kNothing);
  std::string details;  // not escaped yet: the table escapes it once
  RowFacts facts;       // for the report
  // For a file in no student's row: the students whose identifier it
  // holds as text, and the one it greeted when run.
  std::vector<std::size_t> holds_ids;
  std::optional<std::size_t> greets;
  // Placed by whose build it holds alone (Submission::by_content_alone).
  bool by_content_alone = false;
  // What was handed in, as Course::handed_in; empty for nothing.
  std::string digest;
};

// Each student's set by their identifier.
using ByIdentifier = std::map<std::string, std::size_t, std::less<>>;
ByIdentifier by_identifier(const std::vector<NamedSet>& sets) {
  ByIdentifier by_id;
  for (std::size_t i = 0; i < sets.size(); ++i) by_id.emplace(sets[i].set.student_id, i);
  return by_id;
}

// The students whose identifier `content` holds as a number of its own
// (eight digits with no digit beside them), each once, in set order.
std::vector<std::size_t> identifiers_in(std::string_view content, const ByIdentifier& by_id) {
  std::set<std::size_t> found;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < content.size();) {
    if (!digit(content[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < content.size() && digit(content[end])) ++end;
    if (end - i == 8) {
      if (auto at = by_id.find(content.substr(i, 8)); at != by_id.end()) found.insert(at->second);
    }
    i = end;
  }
  return {found.begin(), found.end()};
}

// Where the library of that name this program loaded lies: the one the
// sandbox's read-only /usr gives a Linux file, as the grader shares its
// system. Empty when it is not loaded.
std::string loaded_library(const char* name) {
  struct Search {
    const char* name;
    std::string path;
  } search{name, {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && fs::path(info->dlpi_name).filename() == s->name) {
          s->path = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &search);
  return search.path;
}

// A file of the grader's own in its scratch folder, for the grader only.
void write_scratch_file(const std::string& path, std::string_view content) {
  ::unlink(path.c_str());
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0 ||
      ::write(out.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw Error("cannot write " + printable(path) + ": " + std::strerror(errno));
}

// What a student's submission failed to give, in the file column.
std::string not_run_because(const std::string& problem) {
  std::size_t cut = problem.find_first_of(":(;");
  std::string what = problem.substr(0, cut);
  while (!what.empty() && what.back() == ' ') what.pop_back();
  return file_word(FileWord::kNotRun, what);
}

// When the course's sets were made: the time of the oldest, as
// utc_time() writes it; empty where none can be read.
std::string sets_made(const std::string& sets_dir) {
  std::int64_t oldest = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(sets_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (it->path().extension() != ".params" || ::stat(it->path().c_str(), &st) != 0) continue;
    if (oldest == 0 || st.st_mtim.tv_sec < oldest) oldest = st.st_mtim.tv_sec;
  }
  return utc_time(oldest);
}

class FileGrader {
 public:
  FileGrader(const CourseRequest& request, const std::vector<NamedSet>& sets,
             const TypedAnswers& typed, const std::string& work, int cancel_fd)
      : request_(request),
        sets_(sets),
        typed_(typed),
        work_(work),
        cancel_fd_(cancel_fd),
        index_(sets),
        by_id_(by_identifier(sets)),
        sets_made_(sets_made(request.sets_dir)) {}

  const BlockIndex& index() const { return index_; }

  FileGrade grade(const Submission& submission, unsigned slot) {
    FileGrade grade;
    grade.verdict = file_word(FileWord::kNotRun);
    grade.details = submission.found_as;
    // What was unpacked for it goes as soon as it is graded, so that the
    // run's disk holds only what is still to be graded.
    struct Cleanup {
      std::vector<std::string> files;
      ~Cleanup() {
        for (const std::string& file : files) ::unlink(file.c_str());
      }
    } cleanup{submission.unpacked};
    if (said_unopened(submission, grade)) return grade;
    try {
      grade_content(submission, slot, grade, cleanup.files);
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      grade.kind = FileKind::kUnclear;
      grade.details +=
          std::string(grade.details.empty() ? "" : "; ") + "cannot check it: " + e.what();
    }
    return grade;
  }

 private:
  // What a hand-in with no file to open says: an answer typed online
  // alone, or a problem met while collecting it (an archive refused).
  static bool said_unopened(const Submission& submission, FileGrade& grade) {
    if (submission.answer_only) {
      grade.verdict = file_word(FileWord::kNothing);
      return true;
    }
    if (submission.problem.empty()) return false;
    grade.kind = FileKind::kUnclear;
    grade.verdict = not_run_because(submission.problem);
    grade.details += "; " + submission.problem;
    say_others(submission, grade);
    return true;
  }

  static void say_others(const Submission& submission, FileGrade& grade) {
    if (!submission.others.empty())
      grade.details += "; also handed in, not run: " + submission.others;
    if (!submission.launcher.empty())
      grade.details += "; a launcher beside it: " + submission.launcher_shown +
                       " (a script), run where the build alone does not log in";
  }

  // Inspects the file, then runs it or says why not. `scratch`: files
  // made for it, removed once it is graded.
  void grade_content(const Submission& submission, unsigned slot, FileGrade& grade,
                     std::vector<std::string>& scratch) {
    if (fs::file_size(submission.file) > kLargestFile) throw Error("larger than 256 MiB");
    // Mapped, not read: only the row is kept, whatever the file's size.
    MappedFile mapped(submission.file);
    std::string_view content = mapped.view();
    const bool windows = is_windows_file(content);
    grade.digest = to_hex(sha1_of(content));
    Identity identity = submission.searched
                            ? identify(submission.blocks, submission.cut_short, sets_)
                            : identify(content, sets_, index_);
    Findings findings =
        inspect_file(content, windows, submission.own, sets_, request_.deliveries, identity);
    grade.details += "; " + findings.details;
    if (unpacks_itself(content))
      grade.details +=
          "; a program packed to unpack itself when run (UPX): what it runs is not "
          "what it holds";
    grade.kind = kind_of(findings, submission.own);
    // A file from before this course's sets were made, holding the block
    // of none of them: an earlier course's, left in the folder (made from
    // the same source, it even lines up with this student's build), rather
    // than something this student handed in.
    if (findings.identity.kind == Identity::kNone && !sets_made_.empty() &&
        !submission.when.empty() && std::isdigit(static_cast<unsigned char>(submission.when[0])) &&
        submission.when < sets_made_) {
      grade.kind = FileKind::kUnclear;
      grade.details += "; older than this course's sets (" + submission.when + ", " +
                       submission.when_from + "; the sets from " + sets_made_ +
                       "): a file of an earlier course?";
    }
    if (submission.own >= sets_.size()) grade.holds_ids = identifiers_in(content, by_id_);
    // Only a program is run: anything else (notes, a picture, a
    // document, copies of blocks) is said what it is, wherever it was
    // found, and graded by what it holds.
    if (!looks_like_program(content.substr(0, 4))) {
      grade.verdict = file_word(FileWord::kNotRun, "not a program");
      grade.details += "; not a program (" + kind_of_file(content.substr(0, 512)) + ")";
      say_others(submission, grade);
      return;
    }
    grade.facts.code = std::move(findings.code);
    grade.facts.added = std::move(findings.added);
    grade.facts.strip = std::move(findings.strip);
    std::string file = submission.file;
    if (findings.damaged) {
      // Run as the build it was before the transfer damaged it.
      file = work_ + "/restored." + std::to_string(slot);
      write_scratch_file(file, findings.restored);
      scratch.push_back(file);
    }
    const std::string course_dll = course_library(submission, findings, windows);
    const DllComparison dll = compare_library(submission, course_dll, grade);
    say_others(submission, grade);
    if (!request_.run) {
      // What a program that is not the build does is known only by
      // running it, and so is what a launcher makes of the build: a
      // person has to look.
      if (grade.kind == FileKind::kNotABuild) {
        grade.kind = FileKind::kUnclear;
        grade.verdict = file_word(FileWord::kNotABuild, "not run");
      } else if (!submission.launcher.empty() && grade.kind == FileKind::kUnchanged) {
        grade.kind = FileKind::kUnclear;
        grade.details += "; not run, so what the launcher makes of the build cannot be told";
      } else if (!submission.windows_launcher.empty()) {
        say_windows_launcher(submission, grade);
      }
      return;
    }
    if (windows && !wine_ready()) {
      grade.verdict = file_word(FileWord::kNotRun) + ": " + wine_problem_;
      if (!submission.windows_launcher.empty()) say_windows_launcher(submission, grade);
      return;
    }
    run_file(submission, file, windows, findings, course_dll, dll, slot, grade);
  }

  // The libcrypto the build runs with when none is beside it: for
  // Windows the DLL handed out with it, for Linux the system's.
  std::string course_library(const Submission& submission, const Findings& findings,
                             bool windows) const {
    const bool windows_library =
        submission.dll.empty() ? windows : submission.dll_name == kWindowsDll;
    if (!windows_library) return loaded_library(kLinuxCrypto);
    if (!findings.delivery.empty()) return findings.delivery + "/" + kWindowsDll;
    if (!request_.deliveries.empty()) return request_.deliveries.front() + "/" + kWindowsDll;
    return std::string();
  }

  // The library handed back beside the build, against the course's.
  static DllComparison compare_library(const Submission& submission, const std::string& course_dll,
                                       FileGrade& grade) {
    DllComparison dll;
    if (submission.dll.empty()) return dll;
    if (fs::file_size(submission.dll) > kLargestFile) throw Error("a library larger than 256 MiB");
    dll = describe_dll(submission.dll, course_dll, submission.dll_name);
    grade.details += "; " + dll.text;
    // The library is part of the hand-in: another is another hand-in.
    grade.digest = to_hex(sha1_of(grade.digest + to_hex(sha1_of(read_file(submission.dll)))));
    // The DLL is part of what was handed back: the build with another
    // DLL is the build changed.
    if (dll.differs && grade.kind == FileKind::kUnchanged) grade.kind = FileKind::kChanged;
    return dll;
  }

  // The runs of one file, each kept for the report: what it was, the
  // word typed where it may be shown (a wrong word drawn here; never a
  // student's answer), and the start of what the file wrote.
  class Runs {
   public:
    // `with_files`: what goes beside the file at every run, each a path
    // and the name it has there (a launcher's build and libraries).
    Runs(const FileGrader& grader, const Submission& submission, const std::string& file,
         bool windows, std::string student_id, unsigned slot, FileGrade& grade,
         std::vector<std::pair<std::string, std::string>> with_files = {})
        : grader_(grader),
          submission_(submission),
          file_(file),
          windows_(windows),
          student_id_(std::move(student_id)),
          grade_(grade),
          with_files_(std::move(with_files)) {
      // A run past its deadline is run once more, alone and with longer,
      // before it is called hung (run_with_second_chance).
      limits_.wall = grader.request_.timeout;
      longer_ = limits_;
      longer_.wall = kSecondChance * limits_.wall;
      sandboxes_.emplace_back(slot, grader.wine_, grader.template_, limits_);
      sandboxes_.emplace_back(slot, grader.wine_, grader.template_, longer_);
    }

    // Beside a Windows file, under the name it loads: `beside_dll`, the
    // DLL handed back with it or the course's.
    RunVerdict with(const std::string& word, const std::string& beside_dll, std::string what,
                    bool show_word) {
      std::vector<std::pair<std::string, std::string>> beside = with_files_;
      std::error_code ec;
      // A Linux build finds the system's libcrypto itself: only a
      // student's goes beside it.
      if (!beside_dll.empty() && (windows_ || beside_dll == submission_.dll) &&
          fs::exists(beside_dll, ec))
        beside.emplace_back(beside_dll, submission_.dll_name.empty() ? std::string(kWindowsDll)
                                                                     : submission_.dll_name);
      std::string input = word + (windows_ ? "\r\n" : "\n");
      double cpu = 0;
      SandboxRun result = run_with_second_chance(
          [&](int times) {
            return sandboxes_[times == 1 ? 0 : 1].run(file_, windows_, input, grader_.work_, beside,
                                                      grader_.cancel_fd_);
          },
          cpu);
      if (result.timed_out && !result.cancelled && !hang_told_) say_hung(cpu);
      wipe(input);
      // Read from all it wrote, not the part kept for the report.
      if (grade_.facts.runs.empty()) greeted_ = greeted_identifier(result.out);
      grade_.facts.runs.push_back({std::move(what), show_word ? word : std::string(),
                                   result.out.substr(0, kShownOutput),
                                   result.err.substr(0, kShownOutput)});
      return judge_run(result, result.started, windows_, student_id_, grader_.sets_);
    }

    // The identifier the first run greeted, if any.
    const std::string& greeted() const { return greeted_; }

   private:
    void say_hung(double cpu) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "; ran past %lld s, and past %lld s when run again alone (with %.1f s of "
                    "CPU); --timeout SECONDS gives each run longer",
                    static_cast<long long>(limits_.wall.count() / 1000),
                    static_cast<long long>(longer_.wall.count() / 1000), cpu);
      grade_.details += text;
      hang_told_ = true;
    }

    const FileGrader& grader_;
    const Submission& submission_;
    const std::string& file_;
    const bool windows_;
    const std::string student_id_;
    FileGrade& grade_;
    const std::vector<std::pair<std::string, std::string>> with_files_;
    SandboxLimits limits_, longer_;
    std::vector<Sandbox> sandboxes_;
    bool hang_told_ = false;
    std::string greeted_;
  };

  // Runs the file with a wrong word (and, where that tells more, with the
  // student's answer, or with the DLL of the course instead of theirs).
  void run_file(const Submission& submission, const std::string& file, bool windows,
                const Findings& findings, const std::string& course_dll, const DllComparison& dll,
                unsigned slot, FileGrade& grade) {
    // Whose greeting counts as logging in: the row's student, or for a
    // file in no row, the student whose build it is.
    std::size_t whose = submission.own < sets_.size() ? submission.own : findings.build_of;
    std::string student_id = whose < sets_.size() ? sets_[whose].set.student_id : std::string();
    Runs runs(*this, submission, file, windows, student_id, slot, grade);
    const std::string& their_dll = submission.dll.empty() ? course_dll : submission.dll;
    std::string word = wrong_words_.draw(secure_random_bytes);
    RunVerdict verdict = runs.with(word, their_dll, "with a wrong word", true);
    if (!submission.dll.empty() && dll.differs && grade.kind != FileKind::kNotABuild &&
        verdict.kind == RunResultKind::kLogsIn)
      say_whether_the_library_is_the_change(submission, course_dll, runs, verdict, grade);
    grade.verdict = verdict.text;
    grade.run = verdict.kind;
    if (auto at = by_id_.find(runs.greeted()); submission.own >= sets_.size() && at != by_id_.end())
      grade.greets = at->second;
    // Run all the same, for what it does says what it is (a wrapper that
    // prints the greeting), but never scored as a patch.
    if (grade.kind == FileKind::kNotABuild) {
      grade.verdict = file_word(FileWord::kNotABuild, "run: " + grade.verdict);
      return;
    }
    if (!submission.launcher.empty() && grade.run != RunResultKind::kLogsIn &&
        (grade.kind == FileKind::kUnchanged || grade.kind == FileKind::kChanged))
      try_the_launcher(submission, student_id, slot, grade);
    if (!submission.windows_launcher.empty() && grade.run != RunResultKind::kLogsIn)
      say_windows_launcher(submission, grade);
    try_the_typed_answer(submission, their_dll, runs, grade);
  }

  // A script handed in beside the build may be how the student runs it
  // (a library preloaded, an environment set): run as handed in, with the
  // hand-in's files beside it. It is credited only when the build is what
  // logs in: run again with a stand-in for the build that denies every
  // word, it must not.
  void try_the_launcher(const Submission& submission, const std::string& student_id, unsigned slot,
                        FileGrade& grade) {
    const std::string name = printable(submission.launcher_shown);
    std::string with;
    for (std::size_t i = 1; i < submission.launched_with.size(); ++i)
      with += (with.empty() ? "" : ", ") + printable(submission.launched_with[i].second);
    const std::string beside = with.empty() ? "" : " (with " + with + " beside it)";
    Runs launched(*this, submission, submission.launcher, false, student_id, slot, grade,
                  submission.launched_with);
    RunVerdict as_handed = launched.with(wrong_words_.draw(secure_random_bytes), {},
                                         "by its launcher, as handed in", true);
    if (as_handed.kind != RunResultKind::kLogsIn) {
      grade.details += "; run by its launcher " + name + beside + ", it " + as_handed.text;
      return;
    }
    const std::string stand_in = work_ + "/stand-in." + std::to_string(slot);
    write_scratch_file(stand_in, "#!/bin/sh\nread word\necho 'Access denined!'\n");
    struct Remove {
      std::string path;
      ~Remove() { ::unlink(path.c_str()); }
    } remove{stand_in};
    std::vector<std::pair<std::string, std::string>> instead = submission.launched_with;
    instead.front().first = stand_in;
    Runs stand_in_runs(*this, submission, submission.launcher, false, student_id, slot, grade,
                       instead);
    RunVerdict without = stand_in_runs.with(wrong_words_.draw(secure_random_bytes), {},
                                            "by its launcher, with a stand-in for the build", true);
    if (without.kind == RunResultKind::kLogsIn) {
      grade.kind = FileKind::kUnclear;
      grade.details += "; its launcher " + name +
                       " logs in whatever it starts (with a stand-in for the build too): not "
                       "the build's doing as far as can be told";
      return;
    }
    grade.kind = FileKind::kChanged;
    grade.run = RunResultKind::kLogsIn;
    grade.verdict = file_word(FileWord::kLogsIn, "run by its launcher " + name);
    grade.details += "; run by its launcher " + name + beside +
                     " as handed in, the build logs in; with a stand-in for the build it does "
                     "not, so the launcher's change is what logs in";
  }

  // Changed, the library is the change when the build logs in with it and
  // not with the course's (for Linux, the system's): both platforms
  // judged alike.
  void say_whether_the_library_is_the_change(const Submission& submission,
                                             const std::string& course_dll, Runs& runs,
                                             RunVerdict& verdict, FileGrade& grade) {
    const std::string& library = submission.dll_name;
    const std::string instead = library == kWindowsDll ? "the course's " : "the system's ";
    RunVerdict with_course = runs.with(wrong_words_.draw(secure_random_bytes), course_dll,
                                       "with a wrong word and " + instead + library, true);
    if (with_course.kind == RunResultKind::kLogsIn) return;
    verdict.text += " with its own " + library;
    grade.details += "; the change that logs in is the " + library + " handed back: with " +
                     instead + "the build " + with_course.text;
  }

  // A batch file beside a Windows build may be how the student starts it;
  // the grader does not run one, so where the build alone does not log in
  // a person says what it makes of it.
  static void say_windows_launcher(const Submission& submission, FileGrade& grade) {
    if (grade.kind != FileKind::kUnchanged && grade.kind != FileKind::kChanged) return;
    grade.kind = FileKind::kUnclear;
    grade.details += "; a launcher beside it, " + submission.windows_launcher +
                     ", which the grader does not run for a Windows build: what it makes of the "
                     "build is for a person to see";
  }

  // A file that does not log in with a wrong word may take its student's
  // own answer: a digest replaced with that of their word.
  void try_the_typed_answer(const Submission& submission, const std::string& their_dll, Runs& runs,
                            FileGrade& grade) {
    const std::string& answer =
        submission.own < typed_.words.size() ? typed_.words[submission.own] : std::string();
    if (grade.run != RunResultKind::kNoLogin || answer.empty() ||
        typed_.results[submission.own] == AnswerResult::kLogsIn)
      return;
    if (runs.with(answer, their_dll, "with the student's typed answer (not shown)", false).kind ==
        RunResultKind::kLogsIn) {
      grade.verdict = file_word(FileWord::kLogsInWithAnswer);
      grade.run = RunResultKind::kLogsIn;
    }
  }

  // A file byte for byte the student's build, or most of it in place, is
  // theirs even where its block is too short to tell it by (compared, then,
  // with their own build).
  static FileKind kind_of(const Findings& findings, std::size_t own) {
    const Identity& id = findings.identity;
    if (findings.compared && findings.not_a_build) return FileKind::kNotABuild;
    if (id.kind == Identity::kMany || id.kind == Identity::kOneRun) return FileKind::kUnclear;
    if (id.kind == Identity::kOne && id.set != own) return FileKind::kClassmate;
    if (!findings.compared)
      return id.kind == Identity::kNone ? FileKind::kNotABuild : FileKind::kUnclear;
    return findings.unchanged ? FileKind::kUnchanged : FileKind::kChanged;
  }

  bool wine_ready() {
    std::call_once(wine_once_, [&] {
      wine_ = find_wine();
      if (wine_.empty()) {
        wine_problem_ = "wine64 is not installed to run a Windows file";
        return;
      }
      try {
        // Made once per machine and wine, and only read by the runs; a
        // grading makes its own where there is no cache of the user's.
        template_ = cached_wine_prefix(wine_, work_ + "/wine-template", cancel_fd_);
      } catch (const std::exception& e) {
        wine_problem_ = e.what();
      }
    });
    return wine_problem_.empty();
  }

  const CourseRequest& request_;
  const std::vector<NamedSet>& sets_;
  const TypedAnswers& typed_;
  const std::string& work_;
  int cancel_fd_;
  const BlockIndex index_;
  const ByIdentifier by_id_;
  const std::string sets_made_;  // when the oldest set was made (sets_made)
  // The wrong word each file is given: 16 random letters.
  const DrawLevel wrong_words_ = draw_level("letters-16", {});
  std::once_flag wine_once_;
  std::string wine_, template_, wine_problem_;
};

// Runs grade() for every submission on `jobs` threads, while this thread
// answers an interrupt by ending the runs under way.
std::vector<FileGrade> grade_files(const std::vector<Submission>& submissions, unsigned jobs,
                                   FileGrader& grader, int cancel_write) {
  std::vector<FileGrade> grades(submissions.size());
  auto cancel_runs = [cancel_write] {
    ssize_t ignored = ::write(cancel_write, "x", 1);
    (void)ignored;
  };
  std::atomic<bool> interrupted{false};
  const bool progress = ::isatty(STDERR_FILENO) == 1 && submissions.size() > 1;
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, number);
  run_in_order<FileGrade>(
      submissions.size(), jobs,
      [&](std::size_t i, unsigned slot) {
        try {
          return grader.grade(submissions[i], slot);
        } catch (const Interrupted&) {
          // Taken by this thread: the others' runs are ended as for one the
          // waiting thread takes.
          interrupted = true;
          cancel_runs();
          return FileGrade{};
        }
      },
      [&](std::size_t i, FileGrade& grade) {
        grades[i] = std::move(grade);
        // On a terminal, how far the runs are; nothing where standard
        // error is a file or a pipe, which keeps only the lines that stay.
        if (progress) {
          std::fprintf(stderr, "\rlogin_check_grade: %zu of %zu files graded", i + 1,
                       submissions.size());
          if (i + 1 == submissions.size()) std::fputs("\r\033[K", stderr);
          std::fflush(stderr);
        }
        return !interrupted;
      },
      [&] {
        timespec now{0, 0};
        if (int number = sigtimedwait(&signals, nullptr, &now); number > 0) {
          // Looking at a file stops at its next check; runs end at once.
          note_interrupt(number);
          interrupted = true;
          cancel_runs();
        }
        return !interrupted;
      });
  throw_if_interrupted();
  return grades;
}

// The outcome of a file placed in no student's row: none of the words for
// a student's own build fit, so it is for a person to look at unless it is
// plainly no build and does nothing a build does.
Outcome unplaced_outcome(const FileGrade& file) {
  return outcome_of(AnswerResult::kNotAsked, file.kind, file.run) == Outcome::kNotABuild
             ? Outcome::kNotABuild
             : Outcome::kNeedsALook;
}

// Every file of the course's hand-backs, graded: each placed in its
// student's row goes to `files`, each in no student's row to `unplaced`.
// One of a student's several builds, graded.
struct Attempt {
  std::string name;             // as handed in
  std::string when, when_from;  // see Submission
  FileGrade grade;
};

// The grade of the attempt that counts by `rule`, its details saying
// which it is, why, and what each other attempt did.
FileGrade counting_attempt(std::vector<Attempt>& list, CourseRequest::Attempts rule,
                           AnswerResult answer) {
  using Rule = CourseRequest::Attempts;
  auto outcome = [&](const Attempt& a) { return outcome_of(answer, a.grade.kind, a.grade.run); };
  // An order only where every attempt has a time of the same kind (a
  // platform's name beside a file's own time says nothing of which came
  // later) and no two share one.
  std::set<std::string> times;
  std::string other_kind;
  for (const Attempt& a : list) {
    if (!a.when.empty()) times.insert(a.when);
    if (a.when_from != list.front().when_from && other_kind.empty())
      other_kind = a.when_from.empty() ? "none" : a.when_from;
  }
  const bool alike = other_kind.empty();
  const bool ordered = times.size() == list.size() && alike;
  std::size_t counts = 0;
  std::string why;
  bool look = false;
  if (rule == Rule::kLatest && ordered) {
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i].when > list[counts].when) counts = i;
    why = "the latest, by " + list[counts].when_from + " (" + list[counts].when + ")";
  } else if (rule == Rule::kBest) {
    for (std::size_t i = 1; i < list.size(); ++i)
      if (index_of(outcome(list[i])) < index_of(outcome(list[counts]))) counts = i;
    why = "the one with the best outcome";
  } else {
    look = true;
    why = rule == Rule::kAll ? "none counts alone (--attempts all)"
          : alike            ? "none counts alone: which is the latest cannot be told from "
                               "their names or times"
                             : "none counts alone: their times are of different kinds (" +
                        list.front().when_from + "; " + other_kind + "), which tell no order";
  }
  FileGrade result = std::move(list[counts].grade);
  if (look) {
    // The same outcome whichever counts needs no person.
    bool same = true;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (i != counts && outcome(list[i]) != outcome_of(answer, result.kind, result.run))
        same = false;
    if (!same) result.kind = FileKind::kUnclear;
  }
  std::string said = "; " + std::to_string(list.size()) + " attempts, each graded; " +
                     (look ? "shown: " : "counts: ") + list[counts].name + ", " + why +
                     "; the other attempts: ";
  bool first = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i == counts) continue;
    said += std::string(first ? "" : ", ") + list[i].name +
            (list[i].when.empty() ? "" : " (" + list[i].when + ")") + ": " + list[i].grade.verdict +
            ", " + name_of(outcome(list[i]));
    first = false;
  }
  result.details += said;
  return result;
}

struct GradedFiles {
  std::vector<FileGrade> files;  // by set
  // A file in no student's row: its folder and place among such files.
  std::vector<std::pair<std::pair<std::string, std::size_t>, FileGrade>> unplaced;
  // Files in no student's row that another part gives a row: kept only for
  // the students of this part they point to.
  std::vector<std::pair<std::string, FileGrade>> pointing;
  std::string memory_cap;  // as the sandbox said it, empty when not run
  // Each bulk download folder a student's files came from, as
  // Course::platform_seen.
  std::vector<Course::PlatformFolder> seen;
};

// Answers typed online join those of the answers file before any run,
// so that a build may be tried with them; where both are given, the
// answers file's counts and the row says they differ.
void join_online_answers(const std::vector<Submission>& submissions,
                         const std::vector<NamedSet>& sets, TypedAnswers& typed) {
  for (const Submission& submission : submissions) {
    if (submission.online_text.empty() || submission.own >= sets.size()) continue;
    if (!typed.given()) {
      typed.results.assign(sets.size(), AnswerResult::kNoAnswer);
      typed.texts.assign(sets.size(), "no answer");
      typed.words.assign(sets.size(), std::string());
    }
    std::string word = online_answer(submission.online_text, submission.online_text_canvas);
    std::string& kept = typed.words[submission.own];
    if (kept.empty()) {
      kept = word;
      judge_answer(kept, submission.own, sets, typed.results[submission.own],
                   typed.texts[submission.own]);
    } else if (kept != word) {
      typed.disagree.insert(submission.own);
    }
    wipe(word);
  }
}

// Each bulk download folder a student's files came from, with the
// number the platform gives the person in its name.
std::vector<Course::PlatformFolder> platform_folders_of(const std::vector<Submission>& submissions,
                                                        std::size_t students) {
  std::vector<Course::PlatformFolder> seen;
  for (const Submission& submission : submissions) {
    if (submission.own >= students) continue;
    for (const std::string& top : submission.tops) {
      std::string number = platform_number_in(top);
      // A Canvas file's user id, which its gradebook's rows are found by;
      // Canvas takes no feedback zip, so it names no folder.
      if (std::optional<CanvasName> canvas = canvas_name_in(top); number.empty() && canvas)
        number = canvas->user;
      if (!number.empty()) seen.push_back({number, submission.own, platform_folder_in(top)});
    }
  }
  return seen;
}

// Each file's grade where it goes: its student's row (the attempt that
// counts, where there are several), or a row of its own.
void place_grades(const CourseRequest& request, const std::vector<Submission>& submissions,
                  std::vector<FileGrade>& grades, const TypedAnswers& typed, GradedFiles& graded) {
  const std::size_t students = graded.files.size();
  std::map<std::size_t, std::vector<Attempt>> attempts;
  std::set<std::size_t> by_content_alone;
  for (std::size_t i = 0; i < submissions.size(); ++i) {
    const Submission& submission = submissions[i];
    if (submission.own < students && submission.by_content_alone)
      by_content_alone.insert(submission.own);
    if (submission.own < students && submission.attempts > 1)
      attempts[submission.own].push_back(
          {submission.shown, submission.when, submission.when_from, std::move(grades[i])});
    else if (submission.own < students) {
      graded.files[submission.own] = std::move(grades[i]);
      graded.files[submission.own].by_content_alone = submission.by_content_alone;
    } else if (submission.pointers_only)
      graded.pointing.emplace_back(submission.unplaced, std::move(grades[i]));
    else
      graded.unplaced.emplace_back(std::make_pair(submission.unplaced, submission.sequence),
                                   std::move(grades[i]));
  }
  for (auto& [student, list] : attempts) {
    AnswerResult answer = typed.given() ? typed.results[student] : AnswerResult::kNotAsked;
    graded.files[student] = counting_attempt(list, request.attempts, answer);
    graded.files[student].by_content_alone = by_content_alone.count(student) > 0;
  }
}

GradedFiles grade_hand_backs(const CourseRequest& request, const std::vector<NamedSet>& sets,
                             TypedAnswers& typed, const Aliases& aliases,
                             const std::function<void(const std::string&)>& note) {
  GradedFiles graded;
  graded.files.resize(sets.size());
  for (const std::string& delivery : request.deliveries)
    if (!fs::is_directory(delivery))
      throw Error("option --delivery: " + delivery + " is not a folder");
  // What graders that were killed left behind goes first, and is said.
  for (const std::string& line : remove_dead_graders_scratch()) note(line);
  for (const std::string& line : Sandbox::remove_dead_graders_cgroups()) note(line);
  Pipe cancel = make_pipe();
  // Archives are unpacked here, and the runs' folders made.
  Scratch scratch;
  if (request.run) {
    if (std::string problem = Sandbox::problem(scratch.path()); !problem.empty()) {
      throw Error("cannot run handed-back files safely: " + problem +
                  "; nothing was run (--no-run inspects without running)");
    }
    graded.memory_cap = Sandbox::memory_cap();
    if (std::string warning = Sandbox::unbounded_warning(); !warning.empty()) note(warning);
  }
  FileGrader grader(request, sets, typed, scratch.path(), cancel.read.get());
  std::string unpacked = scratch.path() + "/unpacked";
  if (::mkdir(unpacked.c_str(), 0700) != 0)
    throw Error("cannot make a folder in " + scratch.path() + ": " + std::strerror(errno));
  std::vector<std::string> skipped;
  std::vector<Submission> submissions =
      collect_submissions(request.submissions, sets, grader.index(), unpacked, skipped,
                          UnpackLimits{}, aliases, request.part);
  for (const std::string& line : skipped) note(line);
  join_online_answers(submissions, sets, typed);
  throw_if_interrupted();
  std::vector<FileGrade> grades =
      grade_files(submissions, request.jobs, grader, cancel.write.get());
  graded.seen = platform_folders_of(submissions, sets.size());
  place_grades(request, submissions, grades, typed, graded);
  return graded;
}

// A file in no student's row that greets a student, or holds their
// identifier, may be theirs: named in their row, which a person then
// looks at rather than reading "nothing handed in".
void point_to_students(GradedFiles& graded, const CoursePart& part) {
  auto point_from = [&](const std::string& place, const FileGrade& file) {
    auto point = [&](std::size_t s, const char* how) {
      if (!part.holds(s) || s >= graded.files.size()) return;
      FileGrade& theirs = graded.files[s];
      theirs.details += std::string(theirs.details.empty() ? "" : "; ") + "a file in no " +
                        "student's folder " + how + ": " + place;
      if (theirs.kind == FileKind::kNothing) {
        theirs.kind = FileKind::kUnclear;
        theirs.verdict = file_word(FileWord::kSeeElsewhere);
      }
    };
    if (file.greets) point(*file.greets, "greets their identifier");
    for (std::size_t s : file.holds_ids)
      if (s != file.greets) point(s, "holds their identifier");
  };
  for (const auto& unplaced : graded.unplaced) point_from(unplaced.first.first, unplaced.second);
  for (const auto& pointing : graded.pointing) point_from(pointing.first, pointing.second);
}

// Content says whose build a file is, not who handed it in: a file placed
// by that alone decides nothing of the row. What the answer alone decides
// stands.
Outcome weighed_by_content_alone(Outcome outcome, AnswerResult answer, const std::string& name,
                                 FileGrade& file) {
  const Outcome answered = outcome_of(answer, FileKind::kNothing, RunResultKind::kNotRun);
  if (answered == Outcome::kSolvedByPassword || answered == Outcome::kClassmate) return outcome;
  const std::string why = "nothing says " + name +
                          " handed it in (no folder or name of theirs; its content names them)";
  const std::string sep = file.details.empty() ? "" : "; ";
  if (outcome == Outcome::kNeedsALook) {
    file.details += sep + why;
    return outcome;
  }
  file.details += sep + "needs a look: " + name_of(outcome) + " by the file, but " + why;
  return Outcome::kNeedsALook;
}

// A person's decision stands while the hand-in it was made on is the one
// graded; a new one reopens the row, which says why.
Outcome weighed_by_a_person(const Decision& decision, FileGrade& file) {
  const std::string sep = file.details.empty() ? "" : "; ";
  if (decision.digest == file.digest) {
    file.details = std::string(kDecidedByAPerson) + " (" + name_of(decision.outcome) +
                   "): " + decision.note + sep + file.details;
    return decision.outcome;
  }
  file.details += sep + "needs a look: a person decided " + name_of(decision.outcome) +
                  " on another hand-in, which no longer applies (handed in again)";
  return Outcome::kNeedsALook;
}

// Student `i`'s row, from their typed answer and their file.
CourseRow student_row(std::size_t i, const std::vector<NamedSet>& sets, const TypedAnswers& typed,
                      bool files_graded, FileGrade& file, const Decision* decision) {
  AnswerResult answer = typed.given() ? typed.results[i] : AnswerResult::kNotAsked;
  if (typed.disagree.count(i)) {
    file.details += std::string(file.details.empty() ? "" : "; ") +
                    "the answer typed online differs from the answers file's, which counts "
                    "(neither is shown)";
  }
  if (!files_graded) {
    file.kind = FileKind::kNotAsked;
    file.verdict.clear();
  }
  Outcome outcome = outcome_of(answer, file.kind, file.run);
  if (file.by_content_alone)
    outcome = weighed_by_content_alone(outcome, answer, sets[i].name, file);
  if (decision) outcome = weighed_by_a_person(*decision, file);
  return {{sets[i].name, sets[i].set.student_id, typed.given() ? typed.texts[i] : std::string(),
           file.verdict, outcome, printable(file.details)},
          i,
          {},
          std::move(file.facts)};
}

}  // namespace

Course grade_course(const CourseRequest& request,
                    const std::function<void(const std::string&)>& note) {
  Course course;
  std::vector<NamedSet> sets = read_sets(request.sets_dir);
  Aliases aliases;
  if (!request.names.empty()) aliases = read_aliases(request.names, sets, note);
  std::map<std::string, Decision> decisions;
  if (!request.decisions.empty()) decisions = read_decisions(request.decisions, sets, note);
  TypedAnswers typed;
  if (!request.answers.empty()) grade_answers(request.answers, request.sets_dir, sets, typed, note);
  GradedFiles graded;
  if (request.submissions.empty()) {
    graded.files.resize(sets.size());
  } else {
    graded = grade_hand_backs(request, sets, typed, aliases, note);
  }

  point_to_students(graded, request.part);

  // Joined by student: every set of this part has its row, whatever was
  // handed in.
  course.students = sets.size();
  course.memory_cap = graded.memory_cap;
  course.platform_seen = std::move(graded.seen);
  place_platform_folders(course);
  course.aliases = aliases;
  course.names = std::make_shared<const StudentNames>(sets, aliases);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (!request.part.holds(i)) continue;
    auto decision = decisions.find(sets[i].name);
    course.handed_in[sets[i].name] = graded.files[i].digest;
    course.rows.push_back(student_row(i, sets, typed, !request.submissions.empty(), graded.files[i],
                                      decision == decisions.end() ? nullptr : &decision->second));
  }
  // Then what could be placed in no student's row, each in a row of its
  // own under the name of the folder it came in, so that nothing handed in
  // is left to a line on the terminal.
  for (auto& [place, file] : graded.unplaced) {
    course.rows.push_back({{printable(place.first), "", "", file.verdict, unplaced_outcome(file),
                            printable(file.details)},
                           sets.size() + place.second,
                           {},
                           std::move(file.facts)});
  }
  course.sources = {request.sets_dir, request.answers, request.submissions, request.deliveries};
  course.summary = summarize(course);
  return course;
}

void place_platform_folders(Course& course) {
  course.platform_numbers.clear();
  course.platform_folders.clear();
  std::set<std::string> twice;                 // numbers of two students' folders: neither's
  std::map<std::string, std::string> folders;  // the first folder of each number
  for (const Course::PlatformFolder& seen : course.platform_seen) {
    auto [at, added] = course.platform_numbers.emplace(seen.number, seen.student);
    if (!added && at->second != seen.student) twice.insert(seen.number);
    if (!seen.folder.empty()) folders.emplace(seen.number, seen.folder);
  }
  for (const std::string& number : twice) course.platform_numbers.erase(number);
  // A number seen only in names the platform's import would not take
  // back (an archive named after the folder) gives no folder.
  for (const auto& [number, student] : course.platform_numbers) {
    if (auto folder = folders.find(number); folder != folders.end())
      course.platform_folders.emplace(student, folder->second);
  }
}

std::string summarize(const Course& course) {
  std::size_t counts[kOutcomeCount] = {};
  std::size_t unplaced = 0;
  for (const CourseRow& row : course.rows) {
    ++counts[index_of(row.row.outcome)];
    unplaced += !course.is_students(row);
  }
  std::string summary = std::to_string(course.rows.size() - unplaced) + " student(s)";
  if (unplaced) summary += " and " + std::to_string(unplaced) + " file(s) in no student's row";
  for (const OutcomeLook& look : kOutcomes) {
    if (std::size_t n = counts[index_of(look.outcome)])
      summary += "; " + std::to_string(n) + " " + look.name;
  }
  if (!course.memory_cap.empty()) summary += "; memory capped: " + course.memory_cap;
  return summary;
}

}  // namespace login_check
