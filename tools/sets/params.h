// Parameter sets: the text file that holds everything one build needs.
//
//   # comment lines start with '#'; blank lines are ignored
//   student_id = 01234567
//   digest = <40 hex digits, the SHA-1 of the password>
//   digest_offset = 56
//   trailing_length = 63
//   leading_filler = <digest_offset characters of the filler alphabet>
//   trailing_filler = <trailing_length characters of the filler alphabet>
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/records.h"  // split_tabs, for the files read with take_line

namespace login_check {

// Keeps a typo from generating a gigantic source file.
inline constexpr std::size_t kMaxFillerLength = 1'000'000;

// The characters filler is drawn from: no space, quote or backslash, so a set
// stays one word per value and any block is safe to paste anywhere.
inline constexpr std::string_view kFillerAlphabet =
    "0123456789"
    "ABCDEFGHIJKLMNOPQRSTUVWXZ"
    "abcdefghijklmnopqrstuvxyz"
    "!#$%&()*+-=@^_";
static_assert(kFillerAlphabet.size() == 74);

struct ParamSet {
  std::string student_id;
  Digest digest{};
  std::size_t digest_offset = 0;
  std::size_t trailing_length = 0;
  std::string leading_filler;
  std::string trailing_filler;
};

bool is_filler_char(char c);
bool is_student_id(std::string_view text);
// A whole number from 0 to kMaxFillerLength, digits only.
std::optional<std::size_t> parse_length(std::string_view text);
std::optional<Digest> parse_hex_digest(std::string_view text);

// Takes the next line off `text`: up to its LF, without the LF or a CR just
// before it. Both file formats staff edit are read this way.
std::string_view take_line(std::string_view& text);
// Drops a UTF-8 byte-order mark from the start of `text`, as some editors
// and spreadsheets write one.
void skip_byte_order_mark(std::string_view& text);
// Empty, or only spaces and tabs.
bool is_blank(std::string_view line);

// `source` names the text in errors, as "source:line: what is wrong".
ParamSet parse_params(std::string_view text, const std::string& source);
ParamSet read_params_file(const std::string& path);
std::string format_params(const ParamSet& set);

// The bytes of the block exactly as a build holds it.
std::string credential_block_bytes(const ParamSet& set);

}  // namespace login_check
