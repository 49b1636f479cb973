// Reading the executable formats builds are made in (ELF64 for Linux, PE32+
// for Windows): every check of a file's format is here, so that the
// collector, the grader and --identify tell a program the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace login_check {

// The largest handed-back file (or DLL) looked at: larger ones are named,
// not read.
inline constexpr std::size_t kLargestFile = std::size_t{256} << 20;

// Whether a file is a Windows program (run under wine), by its first bytes.
inline bool is_windows_file(std::string_view content) { return content.starts_with("MZ"); }

// Whether a file's first bytes are those of a program: ELF, PE or a script.
bool looks_like_program(std::string_view head);

// Whether a file's first bytes (at least its headers, as the first 512
// bytes of a small file hold them) are those of a library rather than of
// a program: an ELF64 shared object that names no interpreter, or a PE
// file flagged as a DLL. A library is never the build, and is said to be
// one, not "a program".
bool is_library(std::string_view head);

// Whether a program unpacks itself when run, as one packed by UPX does
// (its mark "UPX!" in its headers' first pages, its sections UPX0 and
// UPX1): what it runs is not what it holds, so its code cannot be
// compared with the build's, and a run that fails may only have failed
// to unpack in the sandbox.
bool unpacks_itself(std::string_view content);

// Whether two files are of the same format, as far as builds go: both
// ELF, both PE, or both neither.
bool same_format(std::string_view a, std::string_view b);

// A little-endian value at `offset`, which the caller has checked lies
// within `bytes`.
template <class T>
T read_le(std::string_view bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>(value | static_cast<T>(static_cast<unsigned char>(bytes[offset + i]))
                                       << (8 * i));
  }
  return value;
}

// The byte ranges [begin, end) of a file's machine code: the executable
// sections of an ELF64 or PE file; empty for anything else.
std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view binary);

// The same with the address each is loaded at, so that a byte's function
// can be looked up in the build's symbol map.
struct CodeSection {
  std::size_t begin = 0, end = 0;  // in the file
  std::uint64_t address = 0;       // of `begin`, as the symbols count
};
std::vector<CodeSection> code_sections(std::string_view binary);

// The section of `sections` that holds byte `offset` of the file, if any;
// and where that byte is loaded, if it is code.
const CodeSection* section_of(std::size_t offset, const std::vector<CodeSection>& sections);
std::optional<std::uint64_t> address_of(std::size_t offset,
                                        const std::vector<CodeSection>& sections);

// A build's functions, as the build rule writes them down before it strips
// the build (one a line: address and size in hex, the size empty where the
// format gives none, then the name).
struct Function {
  std::uint64_t address = 0, size = 0;
  std::string name;  // without its parameters
};
// Sorted by address; a function without a size ends where the next begins.
std::vector<Function> parse_symbols(std::string_view text);

// The function of `functions` (sorted by address) that holds `address`.
const Function* function_at(std::uint64_t address, const std::vector<Function>& functions);

}  // namespace login_check
