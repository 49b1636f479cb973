// Handing out a delivery, as login_check_pack and `login_check pack` do:
// one NAME.zip per student, holding their executable
// and, for a Windows build, the DLL beside it. The archives are the same
// bytes wherever, whenever and by whomever they are made: fixed times and
// modes, entries in name order, no owner names.
#include "handout/pack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/options.h"
#include "base/windows_dll.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "staff/roster.h"

namespace login_check {

constexpr char kPackHelp[] = R"(usage:
  login_check_pack --delivery DIR --out DIR

Writes OUT/NAME.zip for every executable NAME (or NAME.exe, with the
libcrypto DLL of DIR beside it) in the delivery folder DIR, for handing out
one file per student. Where DIR holds both NAME and NAME.exe (the installed
bin/ of a course with Linux and Windows students), the Windows one's
archive is NAME.windows.zip. Programs are stored with mode 0755, other files 0644,
every entry with the same fixed time and no owner, in name order, so that
the same delivery always gives the same bytes. An archive already in OUT is
kept when it holds those bytes, and replaced, and named, when it is an
archive of the same files whose build was made again; any other file in
its place refuses the run, all or nothing; so does a run interrupted
(Ctrl-C) or one that fails half way (a full disk): what it wrote is taken
back.
Anything else in DIR (a file without its run bit, a name no build can have
such as README.txt or .hidden, a folder, a symbolic link) is left out and
named on standard error.

@OPTIONS@

exit status: 0 on success, 2 on any error.
)";

std::string pack_help() { return help_with_options(kPackHelp, kPackOptions); }

int pack_command(const PackArgs& args) {
  check_option_rules(args, kPackOptions);
  require_given("--delivery", args.delivery);
  require_given("--out", args.out);
  const std::string& out_dir = args.out;
  PackResult result = pack_delivery(args.delivery, out_dir, args.with_symbols);
  for (const std::string& line : result.left_out)
    std::fprintf(stderr, "login_check_pack: %s\n", line.c_str());
  for (const std::string& replaced : result.replaced)
    std::fprintf(stderr, "login_check_pack: replaced %s: its build was made again\n",
                 printable(replaced).c_str());
  std::fprintf(stderr, "login_check_pack: %zu archive(s) in %s", result.archives, out_dir.c_str());
  if (result.unchanged || !result.replaced.empty())
    std::fprintf(stderr, " (%zu new, %zu replaced, %zu as they were)",
                 result.archives - result.unchanged - result.replaced.size(),
                 result.replaced.size(), result.unchanged);
  std::fputc('\n', stderr);
  return 0;
}

}  // namespace login_check
