// How a file handed back differs from the build handed out: lined up when
// sizes differ, then what changed in place, named by region and function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/blocks.h"
#include "inspect/disassembly.h"
#include "inspect/executable.h"

namespace login_check {

// How a file handed back lines up with the build handed out when their
// sizes differ: out[0, split) is in place, the rest moved by `shift` (bytes
// put in at `split` when positive, cut out from there when negative), so
// that most bytes are equal. `same` counts the equal bytes.
struct Alignment {
  std::size_t split = 0;
  std::ptrdiff_t shift = 0;
  std::size_t same = 0;
};
Alignment align(std::string_view handed_out, std::string_view handed_back);

// Where a build's parts lie and what of it was changed, for a picture of
// the file: offsets in the build handed out, ranges [begin, end). Only the
// first kStripPlaces changed places are kept and the rest counted, so that
// a file changed everywhere gives a picture no larger than one changed in
// a few places.
inline constexpr std::size_t kStripPlaces = 64;
struct Strip {
  std::size_t size = 0;  // the build's; 0 for no picture
  std::vector<std::pair<std::size_t, std::size_t>> code, changed;
  std::size_t more_changed = 0;  // changed places past the first kStripPlaces
  std::pair<std::size_t, std::size_t> digest{0, 0}, greeting{0, 0};
  std::pair<std::size_t, std::size_t> inserted{0, 0};  // where, and how many bytes put in
};

// How `handed_back` differs from `handed_out`, the build of set `own`.
struct Changes {
  std::string text;
  // The code changed in place, disassembled (its short form ends `text`);
  // bytes put in, said as what they are; where it all lies.
  std::vector<CodeChange> code;
  std::string added;
  Strip strip;
  bool unchanged = false;
  // Another format, or not the build's own code: less than three quarters
  // of its machine code in place (headers and padding, which any two
  // programs of one compiler share, do not count), or, for a file without
  // code sections, less than half of its bytes.
  bool not_a_build = false;
};
// Bytes put in or cut out are named, with where; the bytes that differ
// among those in place are counted by region, as the region shows what was
// attempted: a new digest (named after the set whose digest it is, if any),
// an edited greeting (with the identifier it now greets and whose it is),
// patched machine code, or something else. Only set names and identifiers
// appear in it, never other bytes of the file.
// With the build's `functions`, changed code is named by the function it
// falls in, and the conditional branch on the comparison's result in
// login_flow as "the branch that decides the login". The changed
// instructions follow, as handed out and as handed back (short_form()).
Changes describe_changes(std::string_view handed_out, std::string_view handed_back, std::size_t own,
                         const std::vector<NamedSet>& sets,
                         const std::vector<Function>& functions = {});

// A build sent through something that took it for text: every LF turned
// into CR LF, or every CR LF into LF. `restored` is the file as it was
// before, with any change of the student's kept; `text` says what was done.
struct LineEndDamage {
  bool damaged = false;
  std::string restored;
  std::string text;
};
LineEndDamage line_end_damage(std::string_view handed_out, std::string_view handed_back);

}  // namespace login_check
