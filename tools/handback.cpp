/*
 * Turns a folder of returned files into gradable submissions, works out whose build each one is,
 * and puts the outcome of a run into words. Students are passed around as positions in `sets`:
 * collect_submissions() stores one in each Submission, and inspect_file() takes such a position as
 * `own`, so both need the same list in the same order. inspect_file() leaves recognition to
 * identify() and the byte comparison to describe_changes(), and adds the wording and the choice of
 * build to compare with. describe_dll() and run_verdict() stand apart and work from their
 * arguments alone.
 */
#include "handback.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "bytes.h"
#include "files.h"
#include "login_texts.h"
#include "roster.h"
#include "windows_dll.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

// Joins names in the order of `found` and keeps repeats, so a set whose block occurs twice is
// listed twice: {2, 2} gives the name of set 2, a comma, and the same name again. Each index must
// be below sets.size().
std::string list_names(const std::vector<std::size_t>& found, const std::vector<NamedSet>& sets) {
  std::string names;
  for (std::size_t i = 0; i < found.size(); ++i) names += (i ? ", " : "") + sets[found[i]].name;
  return names;
}

}  // namespace

// `build_of` starts as `own` and changes when a block, whole or partial, points to one set. With
// no block, or with several, the file is therefore still compared with the build of the student
// who handed it in.
Findings inspect_file(std::string_view content, bool windows, std::size_t own,
                      const std::vector<NamedSet>& sets, const std::string& delivery,
                      const BlockIndex& index) {
  Findings findings;
  findings.identity = identify(content, sets, index);
  findings.build_of = own;
  const Identity& id = findings.identity;
  switch (id.kind) {
    case Identity::kNone:
      findings.details = "holds the block of no known set";
      break;
    case Identity::kOne:
      findings.build_of = id.set;
      findings.details = id.set == own ? "own build" : "the build of " + sets[id.set].name;
      // Found on its own, the file's student is said by identifier too.
      if (own >= sets.size())
        findings.details += " (student_id " + sets[id.set].set.student_id + ")";
      // A file that belongs to nobody has own equal to sets.size(), which differs from every set
      // index, so the second test keeps it from being called copied.
      if (id.set != own && own < sets.size()) findings.details += " (copied)";
      findings.details += id.digest_intact ? "" : ", with another digest in its block";
      break;
    case Identity::kMany:
      findings.details = "holds whole blocks of more than one build, or one more than once: " +
                         list_names(id.all, sets);
      break;
    case Identity::kOneRun:
      findings.details = "holds only part of the block of " + sets[id.set].name;
      findings.build_of = id.set;
      break;
  }
  // `build_of` is still out of range here when the file is nobody's and its block named no single
  // set; sets[build_of] below depends on this return.
  if (delivery.empty() || findings.build_of >= sets.size()) return findings;
  // The build of the file's own kind first, then the other: a script handed
  // in for a Windows build is still compared with the build handed out.
  const std::string& name = sets[findings.build_of].name;
  std::string handed_out;
  // For a Windows file the suffixes are ".exe" and then none; for other files, none and then
  // ".exe". The first regular file wins.
  for (const char* suffix : {windows ? ".exe" : "", windows ? "" : ".exe"}) {
    std::error_code ec;
    if (fs::is_regular_file(delivery + "/" + name + suffix, ec)) {
      handed_out = delivery + "/" + name + suffix;
      break;
    }
  }
  if (handed_out.empty()) {
    findings.details += "; no build " + printable(name) + " or " + printable(name) + ".exe in " +
                        printable(delivery) + " to compare with";
    return findings;
  }
  findings.details += "; against the build handed out to " + sets[findings.build_of].name + ": " +
                      describe_changes(read_file(handed_out), content, findings.build_of, sets);
  return findings;
}

// A missing `handed_out` is reported in the text, but `handed_back` must exist, because
// file_size() without an error code throws.
std::string describe_dll(const std::string& handed_back, const std::string& handed_out) {
  std::string what = std::string("its ") + kWindowsDll + ": ";
  std::error_code ec;
  if (!fs::is_regular_file(handed_out, ec)) {
    return what + "none in " + printable(fs::path(handed_out).parent_path().string()) +
           " to compare with";
  }
  // Equal sizes are what let the loop below index both files with one counter.
  if (fs::file_size(handed_back) != fs::file_size(handed_out)) return what + "a different size";
  std::string back = read_file(handed_back), out = read_file(handed_out);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < back.size(); ++i) differ += back[i] != out[i];
  return what + (differ ? std::to_string(differ) + " bytes differ" : "unchanged");
}

// The order of the tests decides the verdict. A run that timed out and also ended by a signal is
// "hung", and what the program wrote counts only after exit status 0.
std::string run_verdict(const RunResult& result, bool started, bool windows,
                        const std::string& student_id) {
  if (!started) {
    return windows ? "not run (wine gave up before it opened the file, twice; run again)"
                   : "not run (the sandbox could not be set up, twice; run again)";
  }
  if (result.timed_out) return "hung";
  if (result.term_signal) return "fails (signal " + std::to_string(result.term_signal) + ")";
  if (result.exit_code != 0) return "fails (exit status " + std::to_string(result.exit_code) + ")";
  const std::string greeting(login_texts::kGreetingStart);
  // The "!" closes the identifier, so a longer one that merely begins with student_id does not
  // match. The success text must appear as well.
  if (result.out.find(greeting + student_id + "!") != std::string::npos &&
      result.out.find(login_texts::kSuccess) != std::string::npos) {
    return "logs in with a wrong password";
  }
  // The search resumes one byte after each hit, so a greeting followed by something other than an
  // identifier does not hide a later one.
  for (std::size_t at = result.out.find(greeting); at != std::string::npos;
       at = result.out.find(greeting, at + 1)) {
    std::string_view rest = std::string_view(result.out).substr(at + greeting.size());
    // Nine characters are eight of identifier and the "!", so the size test must come first for
    // rest[8] to exist.
    if (rest.size() >= 9 && is_student_id(rest.substr(0, 8)) && rest[8] == '!') {
      return "greets another identifier (" + std::string(rest.substr(0, 8)) + ")";
    }
  }
  if (result.out.find(login_texts::kDenial) != std::string::npos) return "denies";
  return "writes something else";
}

// Works in two passes. The first reduces each folder entry to a name and its files; the second
// matches names to sets. Grouping in between is what reveals that NAME and NAME.exe, or NAME/ and
// NAME.exe, were both handed in: such a name is skipped altogether instead of one file being
// picked. Messages from the first pass follow directory order, those from the second name order.
std::vector<Submission> collect_submissions(const std::string& dir,
                                            const std::vector<NamedSet>& sets,
                                            std::vector<std::string>& skipped) {
  if (!fs::is_directory(dir)) throw Error("option --submissions: " + dir + " is not a folder");
  // Each name's candidates: the file, and the DLL beside it.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_name;
  auto skip = [&](const fs::path& path, const std::string& why) {
    skipped.push_back(printable(path.string()) + ": skipped: " + why);
  };
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string file = entry.path().filename();
    std::error_code ec;
    std::string name = file;
    std::string path = entry.path();
    // Links are tested first because is_directory() and is_regular_file() follow them and would
    // accept the target.
    if (entry.is_symlink(ec)) {
      skip(entry.path(), "a symbolic link, not a file");
      continue;
    }
    std::string dll;
    if (entry.is_directory(ec)) {
      std::vector<fs::path> inside;
      // A folder that cannot be opened gives an empty list through `ec`, and is then skipped below
      // for not holding exactly one file.
      for (const auto& e : fs::directory_iterator(entry.path(), ec)) inside.push_back(e.path());
      auto is_file = [](const fs::path& p) { return !fs::is_symlink(p) && fs::is_regular_file(p); };
      // A Windows build as its archive unpacks: the program and the DLL.
      auto at = std::find_if(inside.begin(), inside.end(),
                             [](const fs::path& p) { return p.filename() == kWindowsDll; });
      // Taking the DLL out leaves one path in `inside`, so both kinds of folder go through the
      // same checks below.
      if (inside.size() == 2 && at != inside.end() && is_file(*at)) {
        dll = *at;
        inside.erase(at);
      }
      if (inside.size() == 1 && fs::is_symlink(fs::symlink_status(inside[0], ec))) {
        skip(inside[0], "a symbolic link, not a file (links are not followed)");
        continue;
      }
      if (inside.size() != 1 || !is_file(inside[0])) {
        skip(entry.path(), "a folder must hold exactly one file, or a Windows build and " +
                               std::string(kWindowsDll));
        continue;
      }
      // The folder gives the student's name; the file inside may be called anything.
      path = inside[0];
    } else if (!entry.is_regular_file(ec)) {
      skip(entry.path(), "not a file or a folder");
      continue;
    } else if (file.ends_with(".exe")) {
      // "ann.exe" becomes "ann". This applies to files alone: a folder keeps its full name.
      name = file.substr(0, file.size() - 4);
    }
    if (!is_build_name(name)) {
      skip(entry.path(), "not named NAME, NAME.exe or NAME/ after a student's set");
      continue;
    }
    by_name[name].push_back({path, dll});
  }
  std::vector<Submission> submissions;
  for (const auto& entry : by_name) {
    const std::string& name = entry.first;
    const auto& files = entry.second;
    // The distance of this iterator from the beginning becomes Submission::own.
    auto own = std::find_if(sets.begin(), sets.end(),
                            [&](const NamedSet& set) { return set.name == name; });
    if (own == sets.end()) {
      skip(dir + "/" + name, "no set is named " + name);
    } else if (files.size() > 1) {
      skip(dir + "/" + name, "more than one file for " + name);
    } else {
      submissions.push_back(
          {name, files[0].first, files[0].second, static_cast<std::size_t>(own - sets.begin())});
    }
  }
  return submissions;
}

}  // namespace login_check
