#include "grading/handback.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "login_texts.h"
#include "sets/bytes.h"
#include "sets/files.h"
#include "sets/windows_dll.h"
#include "staff/roster.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

std::string list_names(const std::vector<std::size_t>& found, const std::vector<NamedSet>& sets) {
  std::string names;
  for (std::size_t i = 0; i < found.size(); ++i) names += (i ? ", " : "") + sets[found[i]].name;
  return names;
}

// The map of a build's functions that the build rule wrote before it
// stripped the build: installed, share/login_check/symbols/ beside bin/; in
// a build folder, symbols/FOLDER/ beside the folder of builds. None (an
// empty list) when the build kept its symbols or the map was not kept.
std::vector<Function> functions_of(const std::string& delivery, const std::string& name) {
  fs::path folder = fs::path(delivery).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  for (const fs::path& map :
       {folder.parent_path() / "share/login_check/symbols" / (name + ".symbols"),
        folder.parent_path() / "symbols" / folder.filename() / (name + ".symbols")}) {
    std::error_code ec;
    if (fs::is_regular_file(map, ec) && fs::file_size(map, ec) < (std::size_t{1} << 20))
      return parse_symbols(read_file(map));
  }
  return {};
}

}  // namespace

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
  if (delivery.empty() || findings.build_of >= sets.size()) return findings;
  // The build of the file's own kind first, then the other: a script handed
  // in for a Windows build is still compared with the build handed out.
  const std::string& name = sets[findings.build_of].name;
  std::string handed_out;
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
  MappedFile build(handed_out);
  Changes changes = describe_changes(build.view(), content, findings.build_of, sets,
                                     functions_of(delivery, name));
  findings.compared = true;
  findings.unchanged = changes.unchanged;
  findings.not_a_build = changes.not_a_build;
  findings.details +=
      "; against the build handed out to " + sets[findings.build_of].name + ": " + changes.text;
  return findings;
}

std::string describe_dll(const std::string& handed_back, const std::string& handed_out) {
  std::string what = std::string("its ") + kWindowsDll + ": ";
  std::error_code ec;
  if (!fs::is_regular_file(handed_out, ec)) {
    return what + "none in " + printable(fs::path(handed_out).parent_path().string()) +
           " to compare with";
  }
  if (fs::file_size(handed_back) != fs::file_size(handed_out)) return what + "a different size";
  std::string back = read_file(handed_back), out = read_file(handed_out);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < back.size(); ++i) differ += back[i] != out[i];
  return what + (differ ? std::to_string(differ) + " bytes differ" : "unchanged");
}

namespace {

// The last of what a run wrote, as it may be shown: escaped, and short.
std::string last_written(const std::string& out) {
  constexpr std::size_t kShown = 60;
  std::size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return "nothing";
  std::size_t begin = end + 1 > kShown ? end + 1 - kShown : 0;
  return std::string(begin ? "\"..." : "\"") + printable(out.substr(begin, end + 1 - begin)) + "\"";
}

std::string signal_name(int number) {
  const char* abbrev = ::sigabbrev_np(number);
  const char* what = ::sigdescr_np(number);
  std::string name = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(number);
  return what ? name + ", " + what : name;
}

}  // namespace

std::string run_verdict(const RunResult& result, bool started, bool windows,
                        const std::string& student_id, const std::vector<NamedSet>& sets) {
  if (!started) {
    return windows ? "not run (wine gave up before it opened the file, twice; run again)"
                   : "not run (the sandbox could not be set up, twice; run again)";
  }
  if (result.timed_out) return "hung (having written " + last_written(result.out) + ")";
  if (result.term_signal) return "fails (killed by " + signal_name(result.term_signal) + ")";
  // The sandbox reports a file killed by a signal as 128 plus its number,
  // as a shell does; a Linux program seldom exits with such a status itself.
  if (!windows && result.exit_code > 128 && ::sigabbrev_np(result.exit_code - 128))
    return "fails (killed by " + signal_name(result.exit_code - 128) + ")";
  if (result.exit_code != 0) return "fails (exit status " + std::to_string(result.exit_code) + ")";
  const std::string greeting(login_texts::kGreetingStart);
  if (result.out.find(greeting + student_id + "!") != std::string::npos &&
      result.out.find(login_texts::kSuccess) != std::string::npos) {
    return "logs in with a wrong password";
  }
  for (std::size_t at = result.out.find(greeting); at != std::string::npos;
       at = result.out.find(greeting, at + 1)) {
    std::string_view rest = std::string_view(result.out).substr(at + greeting.size());
    if (rest.size() >= 9 && is_student_id(rest.substr(0, 8)) && rest[8] == '!') {
      return "greets another identifier (" + std::string(rest.substr(0, 8)) + ", " +
             student_named(rest.substr(0, 8), sets) + ")";
    }
  }
  if (result.out.find(login_texts::kDenial) != std::string::npos) return "denies";
  return "writes something else";
}

}  // namespace login_check
