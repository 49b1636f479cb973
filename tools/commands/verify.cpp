// Checking a built delivery before it is handed out, as login_check_verify
// and `login_check verify` do: the options go to the verifier
// (delivery/verify.h), then one line per build is printed, in name order,
// and never a password.
#include "delivery/verify.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/cores.h"
#include "base/error.h"
#include "base/options.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "staff/password_input.h"

namespace login_check {

// man_page also reads this text by its layout. The first form starts at column 2, which becomes
// the margin, so the continuation line's 21 spaces become 19 and stay aligned. A blank line ends
// the usage. "login_check_params --help) it also:" is short enough to pass for a heading and is
// not one only because it continues a paragraph; a blank line before it would make it one.
constexpr char kVerifyHelp[] = R"(usage:
  login_check_verify --sets DIR --executables DIR [--roster FILE]
                     [--timeout SECONDS] [--jobs N]

For every NAME.params in --sets, checks the executable NAME (or NAME.exe,
a Windows build, run under wine) in --executables: it must be there, be a
file you may run, and hold exactly that set's credential block, once, and
its greeting. An executable in --executables with no set is named too.

With --roster (the private roster the sets were made from, see
login_check_params --help) it also:
  - checks that the set holds the digest of its student's password, and,
    from the roster's digests, that no other student's password has that
    digest: so the build, as the set made it, opens with no other student's
    password (a build changed after it was made is not proven by this);
  - runs the build twice: with its own student's password, which must be
    accepted with the exact greeting and output, and with a wrong word
    drawn at random for each run (16 letters), which must be denied.
Without --roster nothing is run. Windows builds run under wine in a prefix
of this tool's own under ~/.cache/login_check (or $LOGIN_CHECK_CACHE), made
the first time one runs.

@OPTIONS@

Prints one line per build, 'FILE (PLATFORM): ok' or what is wrong, in
name order (FILE as found: NAME, or NAME.exe for a Windows build; 'NAME:'
where neither is there), then a summary on standard error. Exits 0 when
every build is ok, 1 when one is not, 2 on a usage or roster error.
)";

std::string verify_help() { return help_with_options(kVerifyHelp, kVerifyOptions); }

int verify_command(const VerifyArgs& args) {
  check_option_rules(args, kVerifyOptions);
  require_given("--sets", args.sets);
  require_given("--executables", args.executables);
  VerifyRequest request;
  request.sets_dir = args.sets;
  request.exe_dir = args.executables;
  if (!args.roster.empty()) request.roster = args.roster;
  request.part_of_roster = args.part_of_roster;
  request.timeout = std::chrono::seconds(count_option("--timeout", args.timeout, 1, 3600, 5));
  request.timeout_given = !args.timeout.empty();
  request.jobs = count_option("--jobs", args.jobs, 1, 1024, usable_cores());
  request.with_symbols = args.with_symbols;
  VerifyResult result =
      verify_delivery(request, [](const std::string& name, const BuildFinding& finding) {
        if (finding.file.empty())
          std::printf("%s: %s\n", name.c_str(), describe(finding).c_str());
        else
          std::printf("%s (%s): %s\n", finding.file.c_str(), finding.platform.c_str(),
                      describe(finding).c_str());
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
      });
  for (const std::string& name : result.missing)
    std::printf("%s: in the roster, but there is no %s.params\n", name.c_str(), name.c_str());
  for (const std::string& stray : result.strays) {
    std::printf("%s: an executable with no set in %s\n", stray.c_str(), request.sets_dir.c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw Error("standard output: cannot write the report");
  }
  std::fprintf(stderr, "login_check_verify: %s\n", result.summary().c_str());
  return result.all_ok() ? 0 : 1;
}

}  // namespace login_check
