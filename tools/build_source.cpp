#include "build_source.h"

namespace login_check {

std::string build_source(const ParamSet& set) {
  std::string text;
  text += "// Generated from a parameter set by login_check_gen. Do not edit.\n";
  text += "#include \"build_constants.h\"\n\n";
  text += "namespace {\n";
  text += "constexpr std::size_t digest_offset = " + std::to_string(set.digest_offset) + ";\n";
  text += "constexpr std::size_t trailing_length = " + std::to_string(set.trailing_length) + ";\n";
  text += "}  // namespace\n\n";
  text +=
      "const unsigned char credential_block[digest_offset + digest_length + trailing_length] = {";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string block = credential_block_bytes(set);
  for (std::size_t i = 0; i < block.size(); ++i) {
    auto byte = static_cast<unsigned char>(block[i]);
    text += (i % 12 == 0) ? "\n    " : " ";
    text += "0x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
    text += ',';
  }
  text += "\n};\n\n";
  text += "const char greeting[24] = \"Hi Student ID " + set.student_id + "!\";\n\n";
  text +=
      "bool digest_matches(const unsigned char* digest) {\n"
      "  bool match = true;\n"
      "  for (std::size_t i = 0; i < digest_length; ++i) {\n"
      "    if (credential_block[digest_offset + i] != digest[i]) {\n"
      "      match = false;\n"
      "      break;\n"
      "    }\n"
      "  }\n"
      "  return match;\n"
      "}\n";
  return text;
}

}  // namespace login_check
