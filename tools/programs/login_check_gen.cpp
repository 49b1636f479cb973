// Build-time helper: turns a parameter set into the source of one build, and
// checks a whole delivery for sets that would let two students share an answer.
//
//   login_check_gen --values SET.params OUT.h
//   login_check_gen --delivery ROWS SET.params...
//
// ROWS gets one tab-separated line per set (name, student_id, digest_offset,
// trailing_length), from which installation writes the delivery's manifest.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/tool_main.h"
#include "sets/build_values.h"
#include "sets/params.h"

namespace {

using namespace login_check;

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

constexpr char kUsage[] =
    "usage: login_check_gen --values SET.params OUT.h | --delivery ROWS SET.params...\n"
    "Run by the build: writes the constants of one build, or checks that no two sets of a\n"
    "delivery share an identifier or a digest and writes the manifest rows.\n";

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    if (std::fputs(kUsage, stdout) < 0 || std::fflush(stdout) != 0) {
      std::fputs("login_check_gen: standard output: cannot write the help\n", stderr);
      return 2;
    }
    return 0;
  }
  return tool_main("login_check_gen", "", [&] {
    if (args.size() == 3 && args[0] == "--values") {
      write_file_atomically(args[2], build_values(read_params_file(args[1])));
    } else if (args.size() >= 2 && args[0] == "--delivery") {
      write_file_atomically(args[1], check_delivery({args.begin() + 2, args.end()}));
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return 0;
  });
}
