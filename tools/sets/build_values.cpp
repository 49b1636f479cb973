#include "sets/build_values.h"

namespace login_check {

std::string build_values(const ParamSet& set) {
  std::string text;
  text += "// Generated from a parameter set by login_check_gen. Do not edit.\n";
  text += "#pragma once\n\n";
  text += "#include <cstddef>\n\n";
  text +=
      "inline constexpr std::size_t digest_offset = " + std::to_string(set.digest_offset) + ";\n";
  text += "inline constexpr std::size_t trailing_length = " + std::to_string(set.trailing_length) +
          ";\n";
  text += "#define LOGIN_CHECK_STUDENT_ID \"" + set.student_id + "\"\n";
  text += "#define LOGIN_CHECK_CREDENTIAL_BLOCK";
  std::string block = credential_block_bytes(set);
  for (std::size_t i = 0; i < block.size(); ++i) {
    text += (i % 12 == 0) ? " \\\n    " : " ";
    text += "0x" + to_hex(std::string_view(&block[i], 1)) + ",";
  }
  text += "\n";
  return text;
}

}  // namespace login_check
