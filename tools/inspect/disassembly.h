// The machine code a patch changed, disassembled (x86-64, by Capstone), as
// handed out and as handed back: what a grader of a reverse-engineering
// course looks for first (was `jne` turned into `je`, into `nop`s, into a
// `jmp`, or was the `test` before it changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/executable.h"

namespace login_check {

struct Instruction {
  std::uint64_t address = 0;
  std::string text;  // "jne 0x11a0"
  std::size_t size = 0;
};

// One place in code where bytes were changed in place, from the nearest
// instruction boundary before the first changed byte to the first boundary
// after the last one that both versions share.
struct CodeChange {
  std::string where;       // "login_flow+0x2f", or the address in hex
  std::size_t offset = 0;  // in the build handed out, of the first byte shown
  std::vector<Instruction> before, after;
};

// Bytes [begin, end) of the build that differ in the file handed back,
// which holds them from `back` on.
struct ChangedRun {
  std::size_t begin = 0, end = 0, back = 0;
};

// Each run that lies in `sections` (the build's code), disassembled in both
// versions, the first 64 places of at most 64 instructions each; runs that
// one window of instructions covers are shown as one. `runs` are in order.
// A function of `functions` names the place; where none is known, the
// sweep starts at its section.
std::vector<CodeChange> disassemble_changes(std::string_view handed_out,
                                            std::string_view handed_back,
                                            const std::vector<ChangedRun>& runs,
                                            const std::vector<CodeSection>& sections,
                                            const std::vector<Function>& functions);

// "login_flow+0x2f: jne 0x11a0 -> je 0x11a0": the first `most` changed
// instructions of each version, place by place, then how many more.
std::string short_form(const std::vector<CodeChange>& changes, std::size_t most = 3);

// Bytes put into a file, said as what they are and never run: printable
// text escaped and quoted, else their size and the first bytes in hex.
std::string describe_bytes(std::string_view bytes);

}  // namespace login_check
