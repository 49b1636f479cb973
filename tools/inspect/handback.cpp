#include "inspect/handback.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/bytes.h"
#include "base/files.h"
#include "base/windows_dll.h"
#include "inspect/changes.h"
#include "inspect/executable.h"
#include "login_texts.h"
#include "staff/roster.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

// The sets found, each once with how many times: a file of copies of one
// block is named in a few words, not once per copy.
std::string list_names(const std::vector<std::size_t>& found, const std::vector<NamedSet>& sets) {
  std::string names;
  for (std::size_t i = 0; i < found.size();) {
    std::size_t same = i;
    while (same < found.size() && found[same] == found[i]) ++same;
    names += (i ? ", " : "") + sets[found[i]].name;
    if (same - i > 1) names += " (" + std::to_string(same - i) + " times)";
    i = same;
  }
  return names;
}

// The map of a build's functions that the build rule wrote before it
// stripped the build: installed, share/login_check/symbols/ beside bin/
// (share/login_check/windows/symbols/ for a Windows build, so that a
// course's two deliveries can share a prefix); in a build folder,
// symbols/FOLDER/ beside the folder of builds. None (an empty list) when
// the build kept its symbols or the map was not kept.
std::vector<Function> functions_of(const std::string& delivery, const std::string& name,
                                   bool windows) {
  fs::path folder = fs::path(delivery).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  const char* installed =
      windows ? "share/login_check/windows/symbols" : "share/login_check/symbols";
  for (const fs::path& map :
       {folder.parent_path() / installed / (name + ".symbols"),
        folder.parent_path() / "symbols" / folder.filename() / (name + ".symbols")}) {
    std::error_code ec;
    if (fs::is_regular_file(map, ec) && fs::file_size(map, ec) < (std::size_t{1} << 20))
      return parse_symbols(read_file(map));
  }
  return {};
}

}  // namespace

namespace {

// The build handed out to `name`, of the file's own platform first: a
// script handed in for a Windows build is still compared with the build
// handed out. Empty when no delivery holds one.
std::string handed_out_build(const std::vector<std::string>& deliveries, const std::string& name,
                             bool windows, bool format_known) {
  // A Linux program is compared with the Linux build, a Windows one with
  // the Windows build: the other platform's says nothing of what changed.
  // Only a file of neither format is tried against both.
  std::vector<const char*> suffixes = {windows ? ".exe" : ""};
  if (!format_known) suffixes.push_back(windows ? "" : ".exe");
  for (const char* suffix : suffixes) {
    for (const std::string& delivery : deliveries) {
      std::error_code ec;
      if (fs::is_regular_file(delivery + "/" + name + suffix, ec))
        return delivery + "/" + name + suffix;
    }
  }
  return {};
}

std::string where_builds_are(const std::vector<std::string>& deliveries) {
  std::string where;
  for (const std::string& delivery : deliveries) {
    if (!where.empty()) where += " or ";
    where += printable(delivery);
  }
  return where;
}

}  // namespace

Findings inspect_file(std::string_view content, bool windows, std::size_t own,
                      const std::vector<NamedSet>& sets, const std::vector<std::string>& deliveries,
                      const Identity& identity) {
  Findings findings;
  findings.identity = identity;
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
                         list_names(id.all, sets) + (id.more ? ", and more not counted" : "");
      break;
    case Identity::kOneRun:
      findings.details = "holds only part of the block of " + sets[id.set].name;
      findings.build_of = id.set;
      break;
  }
  if (deliveries.empty() || findings.build_of >= sets.size()) return findings;
  const std::string& name = sets[findings.build_of].name;
  const bool elf = content.starts_with(
                 "\x7f"
                 "ELF"),
             pe = is_windows_file(content);
  std::string handed_out = handed_out_build(deliveries, name, windows, true);
  if (handed_out.empty() && (elf || pe)) {
    // A course that hands out builds of this file's platform, but not this
    // student's: the course's build is missing, and the other platform's
    // says nothing of what this file changed.
    bool platform_handed_out = false;
    for (const NamedSet& set : sets)
      if (!handed_out_build(deliveries, set.name, windows, true).empty()) {
        platform_handed_out = true;
        break;
      }
    if (platform_handed_out) {
      findings.details += "; the delivery " + where_builds_are(deliveries) + " has no " +
                          (windows ? "Windows" : "Linux") + " build " + printable(name) +
                          (windows ? ".exe" : "") +
                          ", though it has the course's others: the course's build is missing, "
                          "so nothing was compared";
      return findings;
    }
  }
  // A course of one platform compares whatever was handed in with the
  // build the student was given.
  if (handed_out.empty()) handed_out = handed_out_build(deliveries, name, windows, false);
  if (handed_out.empty()) {
    findings.details += "; no build " + printable(name) + " or " + printable(name) + ".exe in " +
                        where_builds_are(deliveries) + " to compare with";
    return findings;
  }
  findings.delivery = fs::path(handed_out).parent_path().string();
  MappedFile build(handed_out);
  std::string_view as_handed_back = content;
  LineEndDamage damage = line_end_damage(build.view(), content);
  if (damage.damaged) {
    findings.damaged = true;
    findings.restored = std::move(damage.restored);
    as_handed_back = findings.restored;
    findings.details += "; damaged in transfer: " + damage.text +
                        " (upload it as a binary file, not as text); as it was";
  }
  Changes changes =
      describe_changes(build.view(), as_handed_back, findings.build_of, sets,
                       functions_of(findings.delivery, name, handed_out.ends_with(".exe")));
  findings.compared = true;
  findings.unchanged = changes.unchanged;
  findings.not_a_build = changes.not_a_build;
  findings.code = std::move(changes.code);
  findings.added = std::move(changes.added);
  findings.strip = std::move(changes.strip);
  findings.details +=
      "; against the build handed out to " + sets[findings.build_of].name + ": " + changes.text;
  return findings;
}

DllComparison describe_dll(const std::string& handed_back, const std::string& handed_out,
                           const std::string& name) {
  DllComparison comparison;
  comparison.text = "its " + name + ": ";
  comparison.differs = true;
  std::error_code ec;
  if (handed_out.empty() || !fs::is_regular_file(handed_out, ec)) {
    comparison.text += "none handed out to compare with";
    return comparison;
  }
  if (fs::file_size(handed_back) != fs::file_size(handed_out)) {
    comparison.text += "a different size";
    return comparison;
  }
  MappedFile back(handed_back), out(handed_out);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < back.view().size(); ++i) differ += back.view()[i] != out.view()[i];
  comparison.differs = differ != 0;
  comparison.text += differ ? std::to_string(differ) + " bytes differ" : "unchanged";
  return comparison;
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

namespace {

// Windows ends a process that cannot start with an NTSTATUS, of which a
// Unix exit status keeps the low byte; the loader of a Linux file exits
// 127 when a library it needs is missing. Said in words, as no student's
// program is likely to end with these by itself.
std::string could_not_start(int exit_code, bool windows) {
  if (windows) {
    switch (exit_code) {
      case 0x35:  // STATUS_DLL_NOT_FOUND
        return ": a DLL it needs was not found";
      case 0x39:  // STATUS_ENTRYPOINT_NOT_FOUND
        return ": a function it imports is missing from a DLL";
      case 0x42:  // STATUS_DLL_INIT_FAILED
        return ": a DLL it needs failed to start";
      case 0x7b:  // STATUS_INVALID_IMAGE_FORMAT
        return ": not a program that can be loaded";
      default:
        return "";
    }
  }
  return exit_code == 127 ? ": a library it needs was not found" : "";
}

}  // namespace

std::string greeted_identifier(std::string_view out) {
  const std::string_view greeting(login_texts::kGreetingStart);
  for (std::size_t at = out.find(greeting); at != std::string_view::npos;
       at = out.find(greeting, at + 1)) {
    std::string_view rest = out.substr(at + greeting.size());
    if (rest.size() >= 9 && is_student_id(rest.substr(0, 8)) && rest[8] == '!')
      return std::string(rest.substr(0, 8));
  }
  return {};
}

RunVerdict judge_run(const RunResult& result, bool started, bool windows,
                     const std::string& student_id, const std::vector<NamedSet>& sets) {
  using K = RunResultKind;
  if (!started) {
    return {K::kNotRun,
            file_word(FileWord::kNotRun,
                      windows ? "wine gave up before it opened the file, twice; run again"
                              : "the sandbox could not be set up, twice; run again")};
  }
  if (result.timed_out)
    return {K::kNoLogin, file_word(FileWord::kHung, "having written " + last_written(result.out))};
  // The sandbox reports a file killed by a signal as 128 plus its number,
  // as a shell does; a Linux program seldom exits with such a status itself.
  const int signal = result.term_signal ? result.term_signal
                     : !windows && result.exit_code > 128 && ::sigabbrev_np(result.exit_code - 128)
                         ? result.exit_code - 128
                         : 0;
  // SIGXCPU comes at the CPU time a run may have (the runner's soft
  // limit): a file that computes without end, not one that crashed.
  if (signal == SIGXCPU)
    return {K::kNoLogin, file_word(FileWord::kFails, "out of CPU time: it ran on without ending")};
  if (signal) return {K::kNoLogin, file_word(FileWord::kFails, "killed by " + signal_name(signal))};
  if (result.exit_code != 0) {
    return {K::kNoLogin,
            file_word(FileWord::kFails, "exit status " + std::to_string(result.exit_code) +
                                            could_not_start(result.exit_code, windows))};
  }
  const std::string greeting(login_texts::kGreetingStart);
  if (!student_id.empty() && result.out.find(greeting + student_id + "!") != std::string::npos &&
      result.out.find(login_texts::kSuccess) != std::string::npos) {
    return {K::kLogsIn, file_word(FileWord::kLogsIn)};
  }
  if (std::string id = greeted_identifier(result.out); !id.empty())
    return {K::kGreetsAnother,
            file_word(FileWord::kGreetsAnother, id + ", " + student_named(id, sets))};
  if (result.out.find(login_texts::kDenial) != std::string::npos)
    return {K::kNoLogin, file_word(FileWord::kDenies)};
  return {K::kNoLogin, file_word(FileWord::kWritesElse)};
}

std::string run_verdict(const RunResult& result, bool started, bool windows,
                        const std::string& student_id, const std::vector<NamedSet>& sets) {
  return judge_run(result, started, windows, student_id, sets).text;
}

}  // namespace login_check
