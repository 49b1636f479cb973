// A build (t_plain, for the sets of support/sets.h) as handed out, its
// symbol map, and where the branch that decides its login is: the bytes describe_changes() names
// so, found by turning each conditional jump of the build the other way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inspect/changes.h"
#include "inspect/executable.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/sets.h"

namespace test {

struct PlainBuild {
  std::string bytes;
  std::string symbols;  // the map the build rule wrote
  std::vector<login_check::Function> functions;
  std::size_t branch = 0;  // the jump's first byte (0x0f for a near one); 0 if not found
  bool near = false;

  // The build with its deciding jump turned the other way.
  std::string flipped() const {
    std::string b = bytes;
    b[branch + near] = static_cast<char>(b[branch + near] ^ 0x01);
    return b;
  }

  // A build and the symbol map the build rule wrote for it.
  static PlainBuild load(const std::string& path, const std::string& symbols_path) {
    PlainBuild b;
    b.bytes = read_file(path);
    b.symbols = read_file(symbols_path);
    b.functions = login_check::parse_symbols(b.symbols);
    // Only login_flow's jumps are tried: a sanitized build has thousands.
    const login_check::Function* flow = nullptr;
    for (const auto& f : b.functions)
      if (f.name == "login_flow") flow = &f;
    if (!flow) return b;
    std::string changed = b.bytes;
    for (const auto& section : login_check::code_sections(b.bytes)) {
      for (std::size_t i = section.begin; i + 1 < section.end; ++i) {
        std::uint64_t address = section.address + (i - section.begin);
        if (address < flow->address || address >= flow->address + flow->size) continue;
        auto op = static_cast<unsigned char>(b.bytes[i]);
        bool near = op == 0x0f && (static_cast<unsigned char>(b.bytes[i + 1]) & 0xfe) == 0x84;
        if (!near && op != 0x74 && op != 0x75) continue;
        std::size_t at = i + near;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        std::string says =
            login_check::describe_changes(b.bytes, changed, 0, kSets, b.functions).text;
        changed[at] = b.bytes[at];
        if (says.find("the branch that decides the login") != std::string::npos) {
          b.branch = i;
          b.near = near;
          return b;
        }
      }
    }
    return b;
  }

  // t_plain of the test builds.
  static const PlainBuild& get() {
    static const PlainBuild build = [] {
      std::string path = test_build("t_plain");
      return load(path, std::filesystem::path(path).parent_path().parent_path() /
                            "symbols/builds/t_plain.symbols");
    }();
    return build;
  }
};

}  // namespace test
