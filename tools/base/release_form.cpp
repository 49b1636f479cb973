#include "base/release_form.h"

#include <cstdint>

namespace login_check {

namespace {

// A little-endian value at `at`; 0 past the end, which the callers check
// for by the sizes they read against.
std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size() || size > bytes.size() - at) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool fits(std::string_view bytes, std::uint64_t at, std::uint64_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

std::string elf_unreleased(std::string_view bytes) {
  // ELFCLASS64, little-endian: what every Linux build is.
  if (bytes.size() < 64 || bytes[4] != 2 || bytes[5] != 1) return "not a 64-bit ELF file";
  const std::uint64_t shoff = le(bytes, 0x28, 8);
  const std::uint64_t shentsize = le(bytes, 0x3a, 2), shnum = le(bytes, 0x3c, 2);
  const std::uint64_t shstrndx = le(bytes, 0x3e, 2);
  if (shnum == 0) return {};  // no sections at all: nothing to name anything
  if (shentsize < 64 || !fits(bytes, shoff, shentsize * shnum) || shstrndx >= shnum)
    return "section headers that do not hold together";
  auto header = [&](std::uint64_t i) { return shoff + i * shentsize; };
  const std::uint64_t names = le(bytes, header(shstrndx) + 0x18, 8);
  const std::uint64_t names_size = le(bytes, header(shstrndx) + 0x20, 8);
  if (!fits(bytes, names, names_size)) return "section names that do not hold together";
  const std::string_view table = bytes.substr(names, names_size);
  // A symbol table is said before debugging sections, which come first
  // in the file.
  std::string debug;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint64_t type = le(bytes, header(i) + 4, 4);
    const std::uint64_t at = le(bytes, header(i), 4);
    std::string_view name = at < table.size() ? table.substr(at) : std::string_view();
    name = name.substr(0, name.find('\0'));
    if (type == 2 /* SHT_SYMTAB */ || name == ".symtab")
      return "a symbol table (" + std::string(name) + ")";
    if (debug.empty() && (name.starts_with(".debug") || name.starts_with(".zdebug")))
      debug = "debugging sections (" + std::string(name) + ")";
  }
  return debug;
}

std::string pe_unreleased(std::string_view bytes) {
  const std::uint64_t pe = le(bytes, 0x3c, 4);
  if (!fits(bytes, pe, 24) || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return "not a PE file";
  const std::uint64_t coff = pe + 4;
  const std::uint64_t sections = le(bytes, coff + 2, 2);
  // A linker's symbol table for the program's own functions, which strip
  // removes (the pointer and the count both go to 0).
  if (le(bytes, coff + 8, 4) != 0 || le(bytes, coff + 12, 4) != 0) return "a COFF symbol table";
  const std::uint64_t table = coff + 20 + le(bytes, coff + 16, 2);
  if (!fits(bytes, table, 40 * sections)) return "section headers that do not hold together";
  for (std::uint64_t i = 0; i < sections; ++i) {
    std::string_view name = bytes.substr(table + 40 * i, 8);
    name = name.substr(0, name.find('\0'));
    // A long name ("/4") lives in the symbol table's strings, which only an
    // unstripped file has: mingw names its debugging sections so.
    if (name.starts_with(".debug") || name.starts_with("/"))
      return "debugging sections (" + std::string(name) + ")";
  }
  return {};
}

}  // namespace

std::string unreleased_part(std::string_view bytes) {
  if (bytes.starts_with("\x7f"
                        "ELF"))
    return elf_unreleased(bytes);
  if (bytes.starts_with("MZ")) return pe_unreleased(bytes);
  // A script, say: no symbols to carry; what it does tells the rest.
  return {};
}

}  // namespace login_check
