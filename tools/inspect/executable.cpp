#include "inspect/executable.h"

#include <algorithm>

namespace login_check {

bool looks_like_program(std::string_view head) {
  return head.starts_with(
             "\x7f"
             "ELF") ||
         head.starts_with("MZ") || head.starts_with("#!");
}

bool is_library(std::string_view head) {
  if (head.starts_with("\x7f"
                       "ELF")) {
    // ELF64, little-endian: e_type, then the program headers, one of
    // which names the interpreter of a program (a PIE is ET_DYN too).
    if (head.size() < 64 || head[4] != 2 || head[5] != 1) return false;
    if (read_le<std::uint16_t>(head, 16) != 3) return false;  // ET_DYN
    const auto phoff = read_le<std::uint64_t>(head, 32);
    const auto phentsize = read_le<std::uint16_t>(head, 54);
    const auto phnum = read_le<std::uint16_t>(head, 56);
    if (phentsize < 4 || phoff > head.size() || phnum > (head.size() - phoff) / phentsize)
      return false;  // headers beyond what was read: not told, so not said
    for (std::size_t i = 0; i < phnum; ++i)
      if (read_le<std::uint32_t>(head, phoff + i * phentsize) == 3) return false;  // PT_INTERP
    return true;
  }
  if (head.starts_with("MZ") && head.size() >= 0x40) {
    const auto pe = read_le<std::uint32_t>(head, 0x3c);
    if (pe > head.size() || head.size() - pe < 24 ||
        head.substr(pe, 4) != std::string_view("PE\0\0", 4))
      return false;
    // The COFF header's characteristics: IMAGE_FILE_DLL.
    return (read_le<std::uint16_t>(head, pe + 22) & 0x2000) != 0;
  }
  return false;
}

bool unpacks_itself(std::string_view content) {
  if (!looks_like_program(content.substr(0, 4)) || content.starts_with("#!")) return false;
  const std::string_view head = content.substr(0, 4096);
  return head.find("UPX!") != std::string_view::npos ||
         (head.find("UPX0") != std::string_view::npos &&
          head.find("UPX1") != std::string_view::npos);
}

bool same_format(std::string_view a, std::string_view b) {
  for (std::string_view magic : {std::string_view("\x7f"
                                                  "ELF",
                                                  4),
                                 std::string_view("MZ")}) {
    if (a.starts_with(magic) != b.starts_with(magic)) return false;
  }
  return true;
}

std::vector<CodeSection> code_sections(std::string_view binary) {
  std::vector<CodeSection> sections;
  auto add = [&](std::uint64_t offset, std::uint64_t size, std::uint64_t address) {
    if (offset < binary.size() && size <= binary.size() - offset) {
      sections.push_back(
          {static_cast<std::size_t>(offset), static_cast<std::size_t>(offset + size), address});
    }
  };
  if (binary.size() >= 64 &&
      binary.substr(0, 4) == std::string_view("\x7f"
                                              "ELF",
                                              4) &&
      binary[4] == 2) {
    auto shoff = read_le<std::uint64_t>(binary, 0x28);
    auto shentsize = read_le<std::uint16_t>(binary, 0x3a);
    auto shnum = read_le<std::uint16_t>(binary, 0x3c);
    for (std::uint64_t i = 0; i < shnum && shentsize >= 64; ++i) {
      std::uint64_t header = shoff + i * shentsize;
      if (header > binary.size() || binary.size() - header < 64) break;
      auto at = static_cast<std::size_t>(header);
      auto type = read_le<std::uint32_t>(binary, at + 4);
      auto flags = read_le<std::uint64_t>(binary, at + 8);
      constexpr std::uint32_t kNoBits = 8;
      constexpr std::uint64_t kExecInstr = 4;
      if ((flags & kExecInstr) && type != kNoBits) {
        add(read_le<std::uint64_t>(binary, at + 0x18), read_le<std::uint64_t>(binary, at + 0x20),
            read_le<std::uint64_t>(binary, at + 0x10));
      }
    }
  } else if (binary.size() >= 0x40 && binary.substr(0, 2) == "MZ") {
    auto pe = read_le<std::uint32_t>(binary, 0x3c);
    if (pe > binary.size() || binary.size() - pe < 24 ||
        binary.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
      return sections;
    }
    auto count = read_le<std::uint16_t>(binary, pe + 6);
    auto optional_size = read_le<std::uint16_t>(binary, pe + 20);
    // PE32+ keeps its 8-byte image base 24 bytes into the optional header.
    std::uint64_t image_base = 0;
    if (optional_size >= 32 && binary.size() - pe >= 24 + 32)
      image_base = read_le<std::uint64_t>(binary, pe + 24 + 24);
    std::size_t table = pe + 24 + optional_size;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t header = table + i * 40;
      if (header > binary.size() || binary.size() - header < 40) break;
      auto characteristics = read_le<std::uint32_t>(binary, header + 36);
      constexpr std::uint32_t kCode = 0x20, kExecute = 0x20000000;
      if (characteristics & (kCode | kExecute)) {
        add(read_le<std::uint32_t>(binary, header + 20),
            read_le<std::uint32_t>(binary, header + 16),
            image_base + read_le<std::uint32_t>(binary, header + 12));
      }
    }
  }
  return sections;
}

std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view binary) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const CodeSection& section : code_sections(binary))
    ranges.emplace_back(section.begin, section.end);
  return ranges;
}

std::vector<Function> parse_symbols(std::string_view text) {
  auto hex_value = [](std::string_view digits, std::uint64_t& value) {
    value = 0;
    if (digits.empty() || digits.size() > 16) return false;
    for (char c : digits) {
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) return false;
      value = value << 4 | static_cast<std::uint64_t>(v);
    }
    return true;
  };
  std::vector<Function> functions;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    Function function;
    std::string_view size = line.substr(tab1 + 1, tab2 - tab1 - 1);
    if (!hex_value(line.substr(0, tab1), function.address)) continue;
    if (!size.empty() && !hex_value(size, function.size)) continue;
    std::string_view name = line.substr(tab2 + 1);
    function.name = std::string(name.substr(0, name.find('(')));
    // Code the compiler moved out of a function, rarely run.
    if (name.find(" [clone .cold") != std::string_view::npos) function.name += " (cold part)";
    functions.push_back(std::move(function));
  }
  std::sort(functions.begin(), functions.end(),
            [](const Function& a, const Function& b) { return a.address < b.address; });
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (functions[i].size == 0 && i + 1 < functions.size())
      functions[i].size = functions[i + 1].address - functions[i].address;
  }
  return functions;
}

const CodeSection* section_of(std::size_t offset, const std::vector<CodeSection>& sections) {
  for (const CodeSection& section : sections)
    if (offset >= section.begin && offset < section.end) return &section;
  return nullptr;
}

std::optional<std::uint64_t> address_of(std::size_t offset,
                                        const std::vector<CodeSection>& sections) {
  const CodeSection* section = section_of(offset, sections);
  if (!section) return std::nullopt;
  return section->address + (offset - section->begin);
}

const Function* function_at(std::uint64_t address, const std::vector<Function>& functions) {
  auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                [](std::uint64_t a, const Function& f) { return a < f.address; });
  if (after == functions.begin()) return nullptr;
  const Function& f = *std::prev(after);
  return address < f.address + f.size ? &f : nullptr;
}

}  // namespace login_check
