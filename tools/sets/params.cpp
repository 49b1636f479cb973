#include "sets/params.h"

#include <algorithm>
#include <charconv>

#include "base/files.h"

namespace login_check {

namespace {

constexpr std::string_view kKeys[] = {"student_id",      "digest",         "digest_offset",
                                      "trailing_length", "leading_filler", "trailing_filler"};
constexpr std::size_t kKeyCount = std::size(kKeys);

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps an error one readable line whatever bytes the file holds.
std::string shown_key(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return shown;
}

}  // namespace

bool is_filler_char(char c) {
  return c != '\0' && kFillerAlphabet.find(c) != std::string_view::npos;
}

bool is_student_id(std::string_view text) {
  return text.size() == 8 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::size_t> parse_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Leading zeros change nothing: 00000005 is 5.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 7) return std::nullopt;
  std::size_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > kMaxFillerLength) return std::nullopt;
  return value;
}

std::optional<Digest> parse_hex_digest(std::string_view text) {
  if (text.size() != 2 * digest_length) return std::nullopt;
  Digest digest{};
  for (std::size_t i = 0; i < digest_length; ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

std::string_view take_line(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void skip_byte_order_mark(std::string_view& text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
}

bool is_blank(std::string_view line) { return trim(line).empty(); }

ParamSet parse_params(std::string_view text, const std::string& source) {
  std::optional<std::string_view> values[kKeyCount];
  std::size_t value_lines[kKeyCount] = {};

  std::size_t line_number = 0;
  skip_byte_order_mark(text);
  while (!text.empty()) {
    ++line_number;
    std::string_view line = take_line(text);
    auto at = [&](const std::string& what) {
      return Error(source + ":" + std::to_string(line_number) + ": " + what);
    };
    if (is_blank(line) || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) throw at("expected 'key = value'");
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    auto known = std::find(std::begin(kKeys), std::end(kKeys), key);
    if (known == std::end(kKeys)) {
      throw at("unknown key '" + shown_key(key) +
               "' (expected student_id, digest, digest_offset, trailing_length, "
               "leading_filler or trailing_filler)");
    }
    auto index = static_cast<std::size_t>(known - std::begin(kKeys));
    if (values[index]) {
      throw at("repeated key '" + std::string(key) + "' (first given on line " +
               std::to_string(value_lines[index]) + ")");
    }
    values[index] = value;
    value_lines[index] = line_number;
  }

  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (!values[i]) throw Error(source + ": missing key '" + std::string(kKeys[i]) + "'");
  }
  auto at_key = [&](std::size_t index, const std::string& what) {
    return Error(source + ":" + std::to_string(value_lines[index]) + ": " + what);
  };

  ParamSet set;
  if (!is_student_id(*values[0])) throw at_key(0, "student_id must be exactly eight digits");
  set.student_id = std::string(*values[0]);
  auto digest = parse_hex_digest(*values[1]);
  if (!digest) throw at_key(1, "digest must be 40 hex digits");
  set.digest = *digest;
  auto offset = parse_length(*values[2]);
  if (!offset) throw at_key(2, "digest_offset must be a whole number from 0 to 1000000");
  set.digest_offset = *offset;
  auto trailing = parse_length(*values[3]);
  if (!trailing) throw at_key(3, "trailing_length must be a whole number from 0 to 1000000");
  set.trailing_length = *trailing;

  auto filler = [&](std::size_t index, std::size_t length, const char* name,
                    const char* length_name) {
    std::string_view value = *values[index];
    if (value.size() != length) {
      throw at_key(index, std::string(name) + " has " + std::to_string(value.size()) +
                              " characters, but " + length_name + " is " + std::to_string(length));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!is_filler_char(value[i])) {
        throw at_key(index, std::string(name) + ": character " + std::to_string(i + 1) +
                                " is outside the filler alphabet");
      }
    }
    return std::string(value);
  };
  set.leading_filler = filler(4, set.digest_offset, "leading_filler", "digest_offset");
  set.trailing_filler = filler(5, set.trailing_length, "trailing_filler", "trailing_length");
  return set;
}

ParamSet read_params_file(const std::string& path) { return parse_params(read_file(path), path); }

std::string format_params(const ParamSet& set) {
  std::string text;
  text += "# login_check parameter set: one build, one student.\n";
  text += "student_id = " + set.student_id + "\n";
  text += "digest = " + to_hex(set.digest) + "\n";
  text += "digest_offset = " + std::to_string(set.digest_offset) + "\n";
  text += "trailing_length = " + std::to_string(set.trailing_length) + "\n";
  text += "leading_filler = " + set.leading_filler + "\n";
  text += "trailing_filler = " + set.trailing_filler + "\n";
  return text;
}

std::string credential_block_bytes(const ParamSet& set) {
  std::string block = set.leading_filler;
  block.append(set.digest.begin(), set.digest.end());
  block += set.trailing_filler;
  return block;
}

}  // namespace login_check
