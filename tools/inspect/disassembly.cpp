#include "inspect/disassembly.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/error.h"

namespace login_check {

namespace {

// Past this many instructions in one place, a change is cut short: a
// rewritten function says enough in its first lines. Past this many places,
// the rest are counted in the text, not shown: a file changed all over
// would otherwise carry its whole code into the report.
constexpr std::size_t kMostInstructions = 64;
constexpr std::size_t kMostPlaces = 64;

// The target of a direct call or jump as Capstone writes it ("0x1130").
std::optional<std::uint64_t> immediate(std::string_view operands) {
  if (!operands.starts_with("0x")) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] =
      std::from_chars(operands.data() + 2, operands.data() + operands.size(), value, 16);
  if (error != std::errc() || end != operands.data() + operands.size()) return std::nullopt;
  return value;
}

// A Capstone handle for x86-64, closed with it.
class Disassembler {
 public:
  Disassembler() {
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle_) != CS_ERR_OK)
      throw Error("cannot start the disassembler (Capstone)");
    insn_ = cs_malloc(handle_);
  }
  ~Disassembler() {
    if (insn_) cs_free(insn_, 1);
    cs_close(&handle_);
  }
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // The instruction at `offset` of `code` (loaded at `address`), if the
  // bytes there are one; a byte that is none is said as data. A call or
  // jump to the start of one of `functions` names it.
  Instruction at(std::string_view code, std::size_t offset, std::uint64_t address,
                 const std::vector<Function>* functions = nullptr) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data() + offset);
    std::size_t size = code.size() - offset;
    std::uint64_t at_address = address;
    if (size > 0 && cs_disasm_iter(handle_, &bytes, &size, &at_address, insn_)) {
      std::string mnemonic = insn_->mnemonic, operands = insn_->op_str;
      if (functions && (mnemonic == "call" || mnemonic[0] == 'j')) {
        if (std::optional<std::uint64_t> target = immediate(operands)) {
          const Function* f = function_at(*target, *functions);
          if (f && f->address == *target) operands = f->name;
        }
      }
      return {address, operands.empty() ? mnemonic : mnemonic + " " + operands, insn_->size};
    }
    char byte[16];
    std::snprintf(byte, sizeof byte, ".byte 0x%02x",
                  offset < code.size() ? static_cast<unsigned char>(code[offset]) : 0);
    return {address, byte, 1};
  }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

// The start of the instruction that holds byte `offset`, found by a sweep
// from `from`, where instructions are known to begin (a function's start,
// or its section's).
std::size_t boundary_before(const Disassembler& cs, std::string_view code, std::size_t from,
                            std::size_t offset) {
  std::size_t at = from;
  while (at < offset) {
    std::size_t size = cs.at(code, at, 0).size;
    if (at + size > offset) break;
    at += size;
  }
  return at;
}

// One run's section of both versions: the build's bytes up to the
// section's end, and the handed-back file's from the same place, which
// holds them `shift` bytes further on.
struct Versions {
  std::string_view out, back;
  std::ptrdiff_t shift = 0;
  const CodeSection* section = nullptr;
  const std::vector<Function>* functions = nullptr;

  std::size_t offset_of(std::uint64_t address) const {
    return section->begin + static_cast<std::size_t>(address - section->address);
  }

  std::uint64_t address_of(std::size_t offset) const {
    return section->address + (offset - section->begin);
  }
  std::size_t back_offset(std::size_t offset) const {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
  }
};

// Reads both versions from change.offset on until they reach the same
// boundary past every changed byte the window takes in (later runs inside
// it join), or the cap; returns where each version's reading ended, in the
// build's offsets: the first is an instruction boundary of the build.
std::pair<std::size_t, std::size_t> read_window(const Disassembler& cs, const Versions& v,
                                                const ChangedRun& run,
                                                const std::vector<ChangedRun>& runs,
                                                CodeChange& change) {
  std::size_t end = run.end, out_at = change.offset;
  std::size_t back_at = change.offset;  // counted in the build's offsets
  for (;;) {
    while (out_at < end && out_at < v.out.size() && change.before.size() < kMostInstructions) {
      Instruction i = cs.at(v.out, out_at, v.address_of(out_at), v.functions);
      out_at += i.size;
      change.before.push_back(std::move(i));
    }
    while (back_at < end && v.back_offset(back_at) < v.back.size() &&
           change.after.size() < kMostInstructions) {
      Instruction i = cs.at(v.back, v.back_offset(back_at), v.address_of(back_at), v.functions);
      back_at += i.size;
      change.after.push_back(std::move(i));
    }
    end = std::max(out_at, back_at);
    for (const ChangedRun& next : runs)
      if (next.begin >= run.begin && next.begin < end && next.end > end) end = next.end;
    bool synced = out_at == back_at && out_at >= end;
    bool cut = change.before.size() >= kMostInstructions ||
               change.after.size() >= kMostInstructions || out_at >= v.out.size() ||
               v.back_offset(back_at) >= v.back.size();
    if (synced || cut) return {out_at, back_at};
  }
}

// Bytes after an unconditional return or jump that nothing in their
// function reaches and where no function starts: what a patch left behind
// it (the tail of an instruction it cut), which never runs. Decoded, they
// would read as instructions at addresses where none begin; they are
// shown as bytes, at most 8 a line, until a place something reaches. What
// reaches where is read from the whole function in the same version, so
// that the build's own code after a jump (a loop's body, entered from its
// end) stays code; with no function known, nothing is shown as bytes.
void show_unreached_as_bytes(const Disassembler& cs, std::vector<Instruction>& list,
                             std::string_view code, const Versions& v, bool back,
                             const Function* function) {
  if (!function) return;
  // Only what follows a return or a jump can be unreached: most changes
  // have none, and need no sweep of their function.
  auto ends_flow = [](const Instruction& i) {
    std::string_view mnemonic = std::string_view(i.text).substr(0, i.text.find(' '));
    return mnemonic == "ret" || mnemonic == "jmp";
  };
  if (list.empty() || std::none_of(list.begin(), list.end() - 1, ends_flow)) return;
  auto in_code = [&](std::uint64_t address) {
    std::size_t offset = v.offset_of(address);
    return back ? v.back_offset(offset) : offset;
  };
  std::set<std::uint64_t> reached;
  for (const Function& f : *v.functions) reached.insert(f.address);
  const std::uint64_t first = std::max<std::uint64_t>(function->address, v.section->address);
  const std::uint64_t last = std::min<std::uint64_t>(
      function->address + function->size, v.section->address + (v.section->end - v.section->begin));
  for (std::uint64_t address = first; address < last;) {
    std::size_t offset = in_code(address);
    if (offset >= code.size()) break;
    Instruction i = cs.at(code, offset, address);
    std::size_t space = i.text.find(' ');
    if (space != std::string::npos && i.text[0] != '.')
      if (auto target = immediate(std::string_view(i.text).substr(space + 1)))
        reached.insert(*target);
    address += i.size;
  }
  std::vector<Instruction> shown;
  bool unreached = false, in_bytes = false;
  for (Instruction& i : list) {
    if (unreached && reached.count(i.address)) unreached = in_bytes = false;
    if (!unreached) {
      unreached = ends_flow(i);
      shown.push_back(std::move(i));
      continue;
    }
    std::size_t offset = in_code(i.address);
    for (std::size_t k = 0; k < i.size && offset + k < code.size(); ++k) {
      if (!in_bytes || shown.back().size == 8) {
        shown.push_back({i.address + k, ".byte", 0});
        in_bytes = true;
      }
      char byte[8];
      std::snprintf(byte, sizeof byte, "%s0x%02x", shown.back().size ? ", " : " ",
                    static_cast<unsigned char>(code[offset + k]));
      shown.back().text += byte;
      ++shown.back().size;
    }
  }
  list = std::move(shown);
}

}  // namespace

std::vector<CodeChange> disassemble_changes(std::string_view handed_out,
                                            std::string_view handed_back,
                                            const std::vector<ChangedRun>& runs,
                                            const std::vector<CodeSection>& sections,
                                            const std::vector<Function>& functions) {
  Disassembler cs;
  std::vector<CodeChange> changes;
  // In the build: where the last change shown ends, and the instruction
  // boundary there, where the next sweep starts rather than over again from
  // its function's start: one pass over a section in all.
  std::size_t covered = 0, boundary = 0;
  const CodeSection* covered_in = nullptr;
  for (const ChangedRun& run : runs) {
    const CodeSection* section = section_of(run.begin, sections);
    if (!section || run.begin < covered) continue;
    if (changes.size() == kMostPlaces) break;
    Versions v;
    v.section = section;
    v.shift = static_cast<std::ptrdiff_t>(run.back) - static_cast<std::ptrdiff_t>(run.begin);
    // Both versions are read within the section as the build has it.
    v.out = handed_out.substr(0, section->end);
    v.back = handed_back.substr(0, std::min(v.back_offset(section->end), handed_back.size()));
    // The sweep to the change starts where instructions are known to:
    // its function's start, or its section's.
    const Function* function = function_at(v.address_of(run.begin), functions);
    std::size_t from = section->begin;
    if (function && function->address >= section->address)
      from = std::max(
          from, section->begin + static_cast<std::size_t>(function->address - section->address));
    if (covered_in == section) from = std::max(from, boundary);
    CodeChange change;
    change.offset = boundary_before(cs, v.out, from, run.begin);
    std::uint64_t start = v.address_of(change.offset);
    change.where =
        function ? function->name + "+" + hex_number(start - function->address) : hex_number(start);
    v.functions = &functions;
    auto [out_end, back_end] = read_window(cs, v, run, runs, change);
    show_unreached_as_bytes(cs, change.before, v.out, v, false, function);
    show_unreached_as_bytes(cs, change.after, v.back, v, true, function);
    covered = std::max(out_end, back_end);
    boundary = out_end;
    covered_in = section;
    changes.push_back(std::move(change));
  }
  return changes;
}

std::string short_form(const std::vector<CodeChange>& changes, std::size_t most) {
  std::string text;
  std::size_t shown = 0, more = 0;
  for (const CodeChange& change : changes) {
    std::size_t lines = std::max(change.before.size(), change.after.size());
    if (shown >= most) {
      more += lines;
      continue;
    }
    auto side = [&](const std::vector<Instruction>& list) {
      std::string joined;
      for (std::size_t k = 0; k < list.size() && shown + k < most; ++k)
        joined += (k ? "; " : "") + list[k].text;
      return joined.empty() ? std::string("nothing") : joined;
    };
    text += (text.empty() ? "" : ", ") + change.where + ": " + side(change.before) + " -> " +
            side(change.after);
    std::size_t taken = std::min(lines, most - shown);
    more += lines - taken;
    shown += taken;
  }
  if (more)
    text +=
        " and " + std::to_string(more) + (more == 1 ? " more instruction" : " more instructions");
  return text;
}

std::string describe_bytes(std::string_view bytes) {
  constexpr std::size_t kShown = 64;
  std::size_t printable_count =
      static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7f) || c == '\n' || c == '\t' || c == '\r';
      }));
  std::string size = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
  if (!bytes.empty() && printable_count * 10 >= bytes.size() * 9) {
    std::string_view head = bytes.substr(0, kShown);
    return size + " of text: \"" + printable(head) + "\"" + (bytes.size() > kShown ? "..." : "");
  }
  std::string head = to_hex(bytes.substr(0, 16));
  std::string spaced;
  for (std::size_t i = 0; i < head.size(); i += 2) {
    if (i) spaced += ' ';
    spaced.append(head, i, 2);
  }
  return size + ", starting " + spaced + (bytes.size() > 16 ? " ..." : "");
}

}  // namespace login_check
