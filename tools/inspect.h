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

#include "params.h"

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
  explicit BlockIndex(const std::vector<NamedSet>& sets);
  // Every block of the sets in `file`, whole (both filler runs in place) or
  // as one run alone: by set, then whole blocks, leading runs and trailing
  // runs, each in the order of the file.
  std::vector<BlockMatch> find(std::string_view file) const;

 private:
  struct Anchor {
    std::uint64_t piece;
    std::uint32_t set;
    bool leading;
  };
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
};
// `index` is that of `sets`, made once for many files.
Identity identify(std::string_view file, const std::vector<NamedSet>& sets,
                  const BlockIndex& index);

// The byte ranges [begin, end) of a file's machine code: the executable
// sections of an ELF64 or PE file; empty for anything else.
std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view binary);

// One line on how `handed_back` differs from `handed_out`, the build of set
// `own`. Differing bytes are counted by region, as the region shows what
// was attempted: a new digest (named after the set whose digest it is, if
// any), an edited greeting, patched machine code, or something else. Only
// set names appear in it, never bytes of the file.
std::string describe_changes(std::string_view handed_out, std::string_view handed_back,
                             std::size_t own, const std::vector<NamedSet>& sets);

}  // namespace login_check
