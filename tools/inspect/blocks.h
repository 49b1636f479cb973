// Finding the blocks of a course's sets in a file. Patching a build means
// changing its digest or its code; the random bytes drawn for each set
// around the digest are left alone, as nothing is gained by touching them.
// Found in a file, they name the student whose build it was.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  // A run found where it starts in a file: (set, leading, position).
  struct Run {
    std::size_t set;
    bool leading;
    std::size_t position;
  };
  // Every run of the sets in `file`, in one pass from its end, up to
  // kMostRuns.
  std::vector<Run> find_runs(std::string_view file, bool* cut_short) const;
  // The whole blocks and lone runs of one set, from its runs
  // runs[first, last) in the order of the file.
  void blocks_of_one_set(std::string_view file, const std::vector<Run>& runs, std::size_t first,
                         std::size_t last, std::vector<BlockMatch>& found) const;
  struct Anchor {
    std::uint64_t piece;
    std::uint32_t set;
    bool leading;
  };
  static constexpr std::size_t kCheckEvery = (std::size_t{1} << 20) - 1;
  const std::vector<NamedSet>& sets_;
  std::vector<Anchor> anchors_;  // sorted by piece
  // Whether a piece may be an anchor, by 16 bits of a hash of it: a file
  // is mostly filler-like bytes (a script's padding, copies of blocks), and
  // most of its positions are passed without searching the anchors.
  static std::size_t slot_of(std::uint64_t piece) {
    return static_cast<std::size_t>((piece * 0x9e3779b97f4a7c15u) >> 48);
  }
  std::bitset<std::size_t{1} << 16> may_anchor_;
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

// The name of the student with `student_id`, or words saying there is none.
std::string student_named(std::string_view student_id, const std::vector<NamedSet>& sets);

}  // namespace login_check
