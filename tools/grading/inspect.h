// Reading a handed-back executable without running it. Patching a build
// means changing its digest or its code; the random bytes drawn for each
// set around the digest are left alone, as nothing is gained by touching
// them. Found in a file, they name the student whose build it was, and
// that build, kept from handing out, is what the file is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sets/params.h"

namespace login_check {

struct NamedSet {
  std::string name;
  ParamSet set;
};

// One place where a set's block lies in a file, whole or as one filler run.
struct BlockMatch {
  std::size_t set = 0;       // index into the sets searched
  std::size_t position = 0;  // where the block starts (or would start)
  bool leading = false;      // the leading filler is there
  bool trailing = false;     // the trailing filler is there, where it belongs
  Digest digest{};           // the digest's bytes between, when both runs are there
};

// A filler run shorter than this counts only within a whole block: too
// short to tell a block by on its own.
inline constexpr std::size_t kMinRun = 12;

// The filler runs of many sets, indexed once, so that a file is searched for
// all of them in one pass over its bytes: the cost grows with the file, not
// with the number of sets. Each run that can anchor a find starts with a
// piece of kPiece filler characters; the file is looked up at each of its
// positions that start such a piece, and a hit is confirmed byte for byte.
class BlockIndex {
 public:
  static constexpr std::size_t kPiece = 6;  // the shortest run that can anchor a block
  // A build holds one block; the search stops at this many filler runs, so
  // that a file of copies of one is looked at in time and memory bounded
  // by its size, whatever it holds.
  static constexpr std::size_t kMostRuns = 4096;
  explicit BlockIndex(const std::vector<NamedSet>& sets);
  // Every block of the sets in `file`, whole (both filler runs in place) or
  // as one run alone: by set, then whole blocks, leading runs and trailing
  // runs, each in the order of the file; at most those of kMostRuns runs.
  // `cut_short`, when given, says whether the search stopped there. Throws
  // Interrupted when SIGINT, SIGTERM or SIGHUP comes meanwhile.
  std::vector<BlockMatch> find(std::string_view file, bool* cut_short = nullptr) const;

 private:
  struct Anchor {
    std::uint64_t piece;
    std::uint32_t set;
    bool leading;
  };
  static constexpr std::size_t kCheckEvery = (std::size_t{1} << 20) - 1;
  const std::vector<NamedSet>& sets_;
  std::vector<Anchor> anchors_;  // sorted by piece
};

// Whose build a file is, from its blocks.
struct Identity {
  enum Kind { kNone, kOne, kMany, kOneRun } kind = kNone;
  std::size_t set = 0;           // kOne, kOneRun: the set
  bool digest_intact = false;    // kOne: the bytes found are the set's digest
  Digest digest{};               // kOne: the digest's bytes found
  std::vector<std::size_t> all;  // kMany: every set found whole (repeats kept)
  bool more = false;             // kMany: the search stopped before the end
};
// `index` is that of `sets`, made once for many files.
Identity identify(std::string_view file, const std::vector<NamedSet>& sets,
                  const BlockIndex& index);
// The same from what BlockIndex::find() found, so that a file is searched
// once however many times it is looked at.
Identity identify(const std::vector<BlockMatch>& blocks, bool cut_short,
                  const std::vector<NamedSet>& sets);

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

// A build's functions, as the build rule writes them down before it strips
// the build (one a line: address and size in hex, the size empty where the
// format gives none, then the name).
struct Function {
  std::uint64_t address = 0, size = 0;
  std::string name;  // without its parameters
};
// Sorted by address; a function without a size ends where the next begins.
std::vector<Function> parse_symbols(std::string_view text);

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

// How `handed_back` differs from `handed_out`, the build of set `own`.
struct Changes {
  std::string text;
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
// login_flow as "the branch that decides the login".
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

// The name of the student with `student_id`, or words saying there is none.
std::string student_named(std::string_view student_id, const std::vector<NamedSet>& sets);

}  // namespace login_check
