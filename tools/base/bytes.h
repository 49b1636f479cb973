// Small helpers over byte strings that several tools and tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.h"

namespace login_check {

// Lower-case hex, two digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const Digest& digest);

// `text` safe to show on a terminal or in a table, with names as people
// write them: printable ASCII and well-formed UTF-8 characters as they
// are; control characters (C0, DEL, C1), characters that reorder or break
// a line (bidirectional controls, line and paragraph separators), bytes
// that are not UTF-8, and the backslash, each byte as \xNN.
std::string printable(std::string_view text);

// The length of the UTF-8 character at text[at] when it is one printable()
// keeps as it is and not ASCII (2 to 4), else 0.
std::size_t shown_character(std::string_view text, std::size_t at);

// "0x1f": a number as the tools write offsets and addresses.
std::string hex_number(std::uint64_t n);

// A whole number written in decimal digits alone (no sign, no space),
// within 64 bits; none for anything else.
std::optional<std::uint64_t> decimal_number(std::string_view text);

// Text a spreadsheet saved as "Unicode text": UTF-16 with its byte order
// mark (FF FE little-endian, FE FF big-endian), as UTF-8 without the mark;
// none for text without that mark, which is read as it is. Throws Error
// naming `name` for UTF-16 that does not hold together (an odd number of
// bytes, a surrogate without its pair), saying to save it as UTF-8.
std::optional<std::string> utf8_of_utf16(std::string_view bytes, const std::string& name);

// Whether `text` is UTF-8 as written (no overlong form, no surrogate,
// nothing past U+10FFFF).
bool is_utf8(std::string_view text);

// What to say of a line of a staff file whose bytes are not UTF-8: the
// code page a spreadsheet saves plain text in, and how to save it instead.
inline constexpr char kNotUtf8[] =
    "bytes that are not UTF-8, as a spreadsheet saves plain text in a legacy code page "
    "(Windows-1252, ISO 8859-1); save the file as UTF-8 (\"CSV UTF-8\" or \"Unicode text\")";

// ASCII letters made small, every other byte kept: for names of files and
// people compared without case where nothing beyond ASCII is at stake.
std::string lower_case(std::string_view text);

// How many times `needle` occurs in `haystack`, overlapping ones included.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);

}  // namespace login_check
