#include "inspect/blocks.h"

#include <algorithm>
#include <cstring>

#include "base/interrupt.h"
#include "staff/filler.h"

namespace login_check {

namespace {

bool at(std::string_view file, std::size_t position, std::string_view text) {
  return position <= file.size() && file.size() - position >= text.size() &&
         file.compare(position, text.size(), text) == 0;
}

// Whether a byte is one of the filler's characters, as a table.
struct FillerBytes {
  bool is[256] = {};
  FillerBytes() {
    for (char c : kFillerAlphabet) is[static_cast<unsigned char>(c)] = true;
  }
};
const FillerBytes kFiller;

std::uint64_t piece_at(const char* bytes) {
  std::uint64_t piece = 0;
  for (std::size_t i = 0; i < BlockIndex::kPiece; ++i) {
    piece = piece << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return piece;
}

}  // namespace

BlockIndex::BlockIndex(const std::vector<NamedSet>& sets) : sets_(sets) {
  for (std::size_t s = 0; s < sets.size(); ++s) {
    const ParamSet& set = sets[s].set;
    const std::string& leading = set.leading_filler;
    const std::string& trailing = set.trailing_filler;
    // A run is looked for alone when it is long enough to tell a block by,
    // and as the anchor of a whole block when it is the longer of the two
    // (the leading one on a tie) and the two together are long enough.
    bool whole = leading.size() + trailing.size() >= kMinRun;
    bool by_leading = leading.size() >= trailing.size();
    for (bool is_leading : {true, false}) {
      const std::string& run = is_leading ? leading : trailing;
      bool anchors = run.size() >= kMinRun || (whole && by_leading == is_leading);
      if (anchors && run.size() >= kPiece) {
        anchors_.push_back({piece_at(run.data()), static_cast<std::uint32_t>(s), is_leading});
      }
    }
  }
  std::sort(anchors_.begin(), anchors_.end(), [](const Anchor& a, const Anchor& b) {
    return a.piece < b.piece || (a.piece == b.piece && a.set < b.set);
  });
  for (const Anchor& anchor : anchors_) may_anchor_.set(slot_of(anchor.piece));
}

std::vector<BlockIndex::Run> BlockIndex::find_runs(std::string_view file, bool* cut_short) const {
  std::vector<Run> runs;
  if (cut_short) *cut_short = false;
  if (file.size() >= kPiece && !anchors_.empty()) {
    // How many filler characters follow each position, counted down from
    // the end of a run of them, so that only positions with a whole piece
    // ahead are looked up.
    std::size_t ahead = 0;
    for (std::size_t i = file.size(); i-- > 0;) {
      // A file of hundreds of megabytes takes a while: an interrupt is
      // answered within a megabyte of it.
      if ((i & kCheckEvery) == 0) throw_if_interrupted();
      ahead = kFiller.is[static_cast<unsigned char>(file[i])] ? ahead + 1 : 0;
      if (ahead < kPiece) continue;
      std::uint64_t piece = piece_at(file.data() + i);
      if (!may_anchor_.test(slot_of(piece))) continue;
      auto hit = std::lower_bound(anchors_.begin(), anchors_.end(), piece,
                                  [](const Anchor& a, std::uint64_t p) { return a.piece < p; });
      for (; hit != anchors_.end() && hit->piece == piece; ++hit) {
        const ParamSet& set = sets_[hit->set].set;
        const std::string& run = hit->leading ? set.leading_filler : set.trailing_filler;
        if (at(file, i, run)) runs.push_back({hit->set, hit->leading, i});
      }
      // A build holds one block: a file with this many runs is made of
      // copies, and what more of them would tell is already told.
      if (runs.size() >= kMostRuns) {
        if (cut_short) *cut_short = i > 0;
        break;
      }
    }
  }
  return runs;
}

std::vector<BlockMatch> BlockIndex::find(std::string_view file, bool* cut_short) const {
  std::vector<Run> runs = find_runs(file, cut_short);
  // In the order of the file within each set, as the findings are read.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return a.set < b.set || (a.set == b.set && a.position < b.position);
  });
  std::vector<BlockMatch> found;
  for (std::size_t first = 0; first < runs.size();) {
    std::size_t last = first;
    while (last < runs.size() && runs[last].set == runs[first].set) ++last;
    blocks_of_one_set(file, runs, first, last, found);
    first = last;
  }
  return found;
}

void BlockIndex::blocks_of_one_set(std::string_view file, const std::vector<Run>& runs,
                                   std::size_t first, std::size_t last,
                                   std::vector<BlockMatch>& found) const {
  const std::size_t s = runs[first].set;
  const ParamSet& set = sets_[s].set;
  const std::string& leading = set.leading_filler;
  const std::string& trailing = set.trailing_filler;
  const std::size_t digest_at = set.digest_offset, trailing_at = set.digest_offset + digest_length;
  // Where whole blocks start, in the order of the file (the runs are).
  std::vector<std::size_t> whole;
  if (leading.size() + trailing.size() >= kMinRun) {
    // Anchored on the longer run; the other must be where it belongs.
    bool by_leading = leading.size() >= trailing.size();
    for (std::size_t r = first; r < last; ++r) {
      if (runs[r].leading != by_leading) continue;
      std::size_t p = runs[r].position;
      if (!by_leading && p < trailing_at) continue;
      std::size_t start = by_leading ? p : p - trailing_at;
      if (at(file, start, leading) && at(file, start + trailing_at, trailing)) {
        BlockMatch match{s, start, true, true, {}};
        std::memcpy(match.digest.data(), file.data() + start + digest_at, digest_length);
        found.push_back(match);
        whole.push_back(start);
      }
    }
  }
  // Whether a run belongs to a whole block: the runs are met in the order
  // of the file, so one cursor walks the blocks' starts alongside them,
  // and a file of many copies costs no more than one of a few.
  auto within_whole = [&whole](std::size_t& cursor, std::size_t start) {
    while (cursor < whole.size() && whole[cursor] < start) ++cursor;
    return cursor < whole.size() && whole[cursor] == start;
  };
  if (leading.size() >= kMinRun) {
    std::size_t cursor = 0;
    for (std::size_t r = first; r < last; ++r) {
      std::size_t p = runs[r].position;
      if (runs[r].leading && !within_whole(cursor, p)) found.push_back({s, p, true, false, {}});
    }
  }
  if (trailing.size() >= kMinRun) {
    std::size_t cursor = 0;
    for (std::size_t r = first; r < last; ++r) {
      std::size_t p = runs[r].position;
      if (runs[r].leading || (p >= trailing_at && within_whole(cursor, p - trailing_at))) continue;
      found.push_back({s, p >= trailing_at ? p - trailing_at : 0, false, true, {}});
    }
  }
}

Identity identify(std::string_view file, const std::vector<NamedSet>& sets,
                  const BlockIndex& index) {
  bool cut_short = false;
  std::vector<BlockMatch> blocks = index.find(file, &cut_short);
  return identify(blocks, cut_short, sets);
}

Identity identify(const std::vector<BlockMatch>& blocks, bool cut_short,
                  const std::vector<NamedSet>& sets) {
  Identity identity;
  std::vector<const BlockMatch*> whole;
  for (const BlockMatch& block : blocks) {
    if (block.leading && block.trailing) whole.push_back(&block);
  }
  if (whole.size() == 1) {
    identity.kind = Identity::kOne;
    identity.set = whole.front()->set;
    identity.digest = whole.front()->digest;
    identity.digest_intact = identity.digest == sets[identity.set].set.digest;
  } else if (whole.size() > 1) {
    identity.kind = Identity::kMany;
    identity.more = cut_short;
    for (const BlockMatch* block : whole) identity.all.push_back(block->set);
  } else if (!blocks.empty()) {
    identity.kind = Identity::kOneRun;
    identity.set = blocks.front().set;
  }
  return identity;
}
std::string student_named(std::string_view student_id, const std::vector<NamedSet>& sets) {
  for (const NamedSet& other : sets)
    if (other.set.student_id == student_id) return other.name;
  return "no student of these sets";
}

}  // namespace login_check
