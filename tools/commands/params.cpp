// Making parameter sets, as login_check_params and `login_check sets` do.
// The password only ever arrives on standard input; nothing derived from
// it is written but its SHA-1.
#include "sets/params.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/options.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "staff/draw.h"
#include "staff/filler.h"
#include "staff/password_input.h"
#include "staff/roster.h"
#include "staff/roster_sets.h"
#include "staff/sha1.h"

namespace login_check {
namespace {

namespace fs = std::filesystem;

constexpr char kHelp[] = R"(usage:
  login_check_params --id ID --offset N --trailing N [--out FILE [--replace]]
  login_check_params --roster FILE --out-dir DIR [--draw LEVEL --passwords FILE]
  login_check_params --check FILE.params

Makes the parameter set of one build: the student's identifier, the SHA-1 of
the password, and random filler around it. Builds are made from the sets.

The password is read from standard input: the first line, without its line
end. At a terminal it is asked for with echo off. It must be one word (no
spaces, tabs or other whitespace), since the login reads one word; an empty
password is accepted with a warning, as its build accepts empty input, and
so is one holding a Ctrl-Z byte (0x1A), which the Windows runtime takes as
the end of piped or redirected input.
Nothing may follow the first line.

@OPTIONS@

roster: one student a line, fields separated by tabs:
  name  student_id  password  [digest_offset  [trailing_length]]  [platform]
The name becomes the set's file name and the build's: letters, digits, '_'
and '-', not starting with '-'; not a name CMake or this project keeps for
itself in any preset ('all', 'test', 'tools_test') nor a Windows device
('con', 'nul', 'com1'), in any case; two names that differ only in case
count as the same. The password may not be empty. Lengths left out are
drawn at random: 21 to 65 leading, 63 to 126 trailing. A last field of
linux or windows is the one platform the student is given builds for,
which `login_check sets` reads; the sets do not hold it. Lines starting with
'#' and blank lines are ignored. Every line is checked first; names,
identifiers and passwords must be distinct. One bad line refuses the whole
roster and nothing is written. A set already in DIR is kept when it holds
its line's identifier, password and given lengths, so adding students to a
roster never remakes the sets of builds handed out; one that differs
refuses the roster (remove it to make it anew). Stopped by Ctrl-C or a full
disk, it takes back every set it wrote. Keep the roster private (chmod
600): the tool warns when others can read it.

levels for --draw (a guesser who has the build tries candidates at the
rate said below):
@LEVELS@
exit status: 0 on success, 1 on no match (--check), 2 on any error.
)";

std::size_t length_option(const std::string& name, const std::string& given) {
  auto value = parse_length(given);
  if (!value) {
    throw Error("option " + name + ": expected a whole number from 0 to 1000000, got '" + given +
                "'");
  }
  return *value;
}

// Reads the password and keeps nothing of it but its digest.
Digest read_password_digest() {
  std::string password = read_password_from_stdin();
  if (std::string problem = password_problem(password); !problem.empty()) {
    wipe(password);
    throw Error("standard input: " + problem);
  }
  if (std::string caveat = password_caveat(password); !caveat.empty()) {
    std::fprintf(stderr, "login_check_params: warning: %s\n", caveat.c_str());
  }
  if (password.empty()) {
    std::fputs(
        "login_check_params: warning: the password is empty; its build will accept empty "
        "input\n",
        stderr);
  }
  Digest digest = sha1_of(password);
  wipe(password);
  return digest;
}

int make_set(const ParamsArgs& args) {
  require_given("--id", args.id);
  require_given("--offset", args.offset);
  require_given("--trailing", args.trailing);
  const std::string& student_id = args.id;
  if (!is_student_id(student_id)) {
    throw Error("option --id: expected exactly eight digits, got '" + student_id + "'");
  }
  std::size_t digest_offset = length_option("--offset", args.offset);
  std::size_t trailing_length = length_option("--trailing", args.trailing);
  const std::string& out = args.out;
  const bool replace = args.replace;
  // Refuse bad options, and a set that is there already, before anything is
  // typed. A build may have been made from that set and handed out; new
  // filler would no longer match it.
  if (!out.empty() && !replace && fs::exists(fs::symlink_status(out))) {
    throw Error(out +
                ": already exists; give --replace to make the set anew (a build made from "
                "the old set no longer matches the new one)");
  }
  Digest digest = read_password_digest();

  std::string text =
      format_params(make_param_set(student_id, digest, digest_offset, trailing_length));
  if (!out.empty()) {
    InterruptsHeld held;
    // Checked again as the set is put in place: a set made at FILE while the
    // password was being typed is kept, and this one is refused.
    write_file_atomically(out, text, 0666, replace ? Existing::kReplace : Existing::kKeep);
    std::fprintf(stderr, "login_check_params: wrote %s (student_id %s)\n", out.c_str(),
                 student_id.c_str());
  } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
             std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the set");
  }
  return 0;
}

int roster_sets(const ParamsArgs& args) {
  require_given("--out-dir", args.out_dir);
  RosterSetsRequest request;
  request.roster = args.roster;
  request.out_dir = args.out_dir;
  request.draw = args.draw;
  request.passwords = args.passwords;
  RosterSetsResult result = login_check::make_roster_sets(request, [](const std::string& line) {
    std::fprintf(stderr, "login_check_params: %s\n", line.c_str());
  });
  std::string report = "wrote " + sets_count(result.written) + " to " + request.out_dir;
  if (result.kept > 0) report += "; kept " + sets_count(result.kept) + " already there";
  std::fprintf(stderr, "login_check_params: %s\n", report.c_str());
  if (result.added > 0) {
    std::fprintf(stderr,
                 "login_check_params: drew %zu password(s) at level %s, %s: %s, for the students "
                 "%s lacked, and added them to it (its other lines as they were)\n",
                 result.drawn, result.level.c_str(), result.description.c_str(),
                 result.strength.c_str(), request.passwords.c_str());
  } else if (!request.draw.empty()) {
    std::fprintf(stderr,
                 "login_check_params: drew %zu password(s) at level %s, %s: %s; every student's "
                 "password is in %s (mode 0600: keep it private)\n",
                 result.drawn, result.level.c_str(), result.description.c_str(),
                 result.strength.c_str(), request.passwords.c_str());
  }
  return 0;
}

int check_password(const ParamsArgs& args) {
  ParamSet set = read_params_file(args.check);
  std::string candidate = read_first_word_from_stdin();
  bool match = sha1_of(candidate) == set.digest;
  wipe(candidate);
  if (std::puts(match ? "match" : "no match") < 0 || std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the verdict");
  }
  return match ? 0 : 1;
}

}  // namespace

std::string params_help() {
  std::vector<std::string> words;
  try {
    words = read_words(kWordList);
  } catch (const Error&) {
    // Said in the text instead.
  }
  std::string help = kHelp;
  help.replace(help.find("@LEVELS@\n"), 9, describe_levels(words) + "\n");
  return help_with_options(help, kParamsOptions);
}

int params_command(const ParamsArgs& args) {
  check_option_rules(args, kParamsOptions);
  if (!args.check.empty()) return check_password(args);
  if (!args.roster.empty()) return roster_sets(args);
  return make_set(args);
}

}  // namespace login_check
