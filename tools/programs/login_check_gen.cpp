// Build-time helper: turns a parameter set into the source of one build, and
// checks a whole delivery for sets that would let two students share an answer.
//
//   login_check_gen --values SET.params --out OUT.h
//   login_check_gen --delivery ROWS SET.params...
//
// ROWS gets one tab-separated line per set (name, student_id, digest_offset,
// trailing_length), from which installation writes the delivery's manifest.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/options.h"
#include "base/tool_main.h"
#include "commands/tool_options.h"
#include "sets/build_values.h"
#include "sets/params.h"

namespace {

using namespace login_check;

constexpr char kHelp[] = R"(usage:
  login_check_gen --values SET.params --out FILE
  login_check_gen --delivery ROWS SET.params...

Run by the build. With --values, writes to FILE the constants one build is
compiled with, from its set. With --delivery, checks that no two of the
sets share an identifier or a digest (two students would share an answer)
and writes to ROWS one line per set (name, student_id, digest_offset,
trailing_length, tab-separated), from which installing writes the
delivery's manifest. Each file is written whole or not at all.

@OPTIONS@

exit status: 0 on success, 2 on any error.
)";

std::string check_delivery(const std::vector<std::string>& paths) {
  std::string rows;
  std::map<std::string, std::string> ids;
  std::map<std::string, std::string> digests;
  for (const auto& path : paths) {
    ParamSet set = read_params_file(path);
    auto [id, new_id] = ids.emplace(set.student_id, path);
    if (!new_id) {
      throw Error(path + ": student_id " + set.student_id + " is also used by " + id->second);
    }
    auto [digest, new_digest] = digests.emplace(to_hex(set.digest), path);
    if (!new_digest) {
      throw Error(path + ": digest is also used by " + digest->second +
                  " (the two students share a password)");
    }
    std::string name = std::filesystem::path(path).stem();
    rows += name + "\t" + set.student_id + "\t" + std::to_string(set.digest_offset) + "\t" +
            std::to_string(set.trailing_length) + "\n";
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  return tool_main("login_check_gen", "", [&] {
    std::vector<std::string> sets;
    const GenArgs args = parse_args<GenArgs>({argv + 1, argv + argc}, kGenOptions, {}, &sets);
    if (args.help) {
      print_help(help_with_options(kHelp, kGenOptions));
      return 0;
    }
    check_option_rules(args, kGenOptions);
    if (!args.delivery.empty()) {
      write_file_atomically(args.delivery, check_delivery(sets));
      return 0;
    }
    require_given("--values", args.values);
    require_given("--out", args.out);
    if (!sets.empty()) throw Error("--values takes one set; expected no other words");
    write_file_atomically(args.out, build_values(read_params_file(args.values)));
    return 0;
  });
}
