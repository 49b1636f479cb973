/*
 * Recognises which set's credential block an executable holds, and tells where two builds differ,
 * from their bytes alone. BlockIndex keeps the first bytes of the sets' filler runs as sorted
 * integers; find() looks these up across a file, then compares the full runs and checks the layout
 * around them. identify() reduces the matches to one verdict. describe_changes() works separately:
 * it compares two files of equal size and sorts each difference into digest, greeting, code or
 * elsewhere, with code_ranges() reading the section table. Matches carry positions in the set
 * list, so an index must be used with the list it was built from.
 */
#include "inspect.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "filler.h"
#include "login_texts.h"

namespace login_check {

namespace {

// Tests `position` before subtracting, since the unsigned difference would wrap for a position
// past the end. With 10 bytes, position 8 and a text of 3, 2 bytes remain and the answer is false.
// An empty text matches at any position up to the end.
bool at(std::string_view file, std::size_t position, std::string_view text) {
  return position <= file.size() && file.size() - position >= text.size() &&
         file.compare(position, text.size(), text) == 0;
}

// Reads an unsigned little-endian number whatever the host's byte order or the alignment: bytes 34
// 12 give 0x1234. It does not check bounds, so callers must first make sure that sizeof(T) bytes
// follow `offset`.
template <class T>
T read_le(std::string_view bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>(value | static_cast<T>(static_cast<unsigned char>(bytes[offset + i]))
                                       << (8 * i));
  }
  return value;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string hex(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", n);
  return text;
}

}  // namespace

namespace {

// Whether a byte is one of the filler's characters, as a table.
struct FillerBytes {
  // Indexed by unsigned char, because a plain char may be negative for bytes above 127.
  bool is[256] = {};
  FillerBytes() {
    for (char c : kFillerAlphabet) is[static_cast<unsigned char>(c)] = true;
  }
};
const FillerBytes kFiller;

// Packs kPiece bytes into one integer, the first byte highest, so that pieces can be sorted and
// compared in one step. kPiece must not exceed 8, or the first bytes would be shifted out, and
// that many bytes must be readable.
std::uint64_t piece_at(const char* bytes) {
  std::uint64_t piece = 0;
  for (std::size_t i = 0; i < BlockIndex::kPiece; ++i) {
    piece = piece << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return piece;
}

}  // namespace

// Adds up to two anchors a set. If kMinRun were 24, runs of 12 and 20 would each be too short
// alone but make 32 together, so the trailing run would become the anchor for the whole block.
// find() repeats these length and tie rules and must change along with them.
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
      // A run shorter than a piece has no full key to look up, so it gets no anchor.
      if (anchors && run.size() >= kPiece) {
        anchors_.push_back({piece_at(run.data()), static_cast<std::uint32_t>(s), is_leading});
      }
    }
  }
  // find() needs this order for its binary search, and equal pieces from different sets must lie
  // side by side.
  std::sort(anchors_.begin(), anchors_.end(), [](const Anchor& a, const Anchor& b) {
    return a.piece < b.piece || (a.piece == b.piece && a.set < b.set);
  });
}

// First collects the places where an anchored run stands in full, then goes through them set by
// set: whole blocks, then lone leading runs, then lone trailing runs. The result is thus grouped
// by ascending set index.
std::vector<BlockMatch> BlockIndex::find(std::string_view file) const {
  // Each run found where it starts in the file, as (set, leading, position).
  struct Found {
    std::size_t set;
    bool leading;
    std::size_t position;
  };
  std::vector<Found> runs;
  if (file.size() >= kPiece && !anchors_.empty()) {
    // How many filler characters follow each position, counted down from
    // the end of a run of them, so that only positions with a whole piece
    // ahead are looked up.
    std::size_t ahead = 0;
    for (std::size_t i = file.size(); i-- > 0;) {
      ahead = kFiller.is[static_cast<unsigned char>(file[i])] ? ahead + 1 : 0;
      // This also keeps piece_at() inside the file, since at least `ahead` bytes remain from
      // position i.
      if (ahead < kPiece) continue;
      std::uint64_t piece = piece_at(file.data() + i);
      auto hit = std::lower_bound(anchors_.begin(), anchors_.end(), piece,
                                  [](const Anchor& a, std::uint64_t p) { return a.piece < p; });
      // Sets may share their first piece, so each equal anchor is tried and its full run compared.
      for (; hit != anchors_.end() && hit->piece == piece; ++hit) {
        const ParamSet& set = sets_[hit->set].set;
        const std::string& run = hit->leading ? set.leading_filler : set.trailing_filler;
        if (at(file, i, run)) runs.push_back({hit->set, hit->leading, i});
      }
    }
  }
  // In the order of the file within each set, as the findings are read.
  std::sort(runs.begin(), runs.end(), [](const Found& a, const Found& b) {
    return a.set < b.set || (a.set == b.set && a.position < b.position);
  });

  std::vector<BlockMatch> found;
  // Each turn handles the runs of one set, from `first` up to but not including `last`.
  for (std::size_t first = 0; first < runs.size();) {
    std::size_t s = runs[first].set, last = first;
    while (last < runs.size() && runs[last].set == s) ++last;
    const ParamSet& set = sets_[s].set;
    const std::string& leading = set.leading_filler;
    const std::string& trailing = set.trailing_filler;
    // Both are offsets from the start of the block: the digest follows the leading part, and the
    // trailing run follows the digest directly.
    const std::size_t digest_at = set.digest_offset,
                      trailing_at = set.digest_offset + digest_length;
    std::vector<std::size_t> whole;
    if (leading.size() + trailing.size() >= kMinRun) {
      // Anchored on the longer run; the other must be where it belongs.
      bool by_leading = leading.size() >= trailing.size();
      for (std::size_t r = first; r < last; ++r) {
        if (runs[r].leading != by_leading) continue;
        std::size_t p = runs[r].position;
        // A trailing run this close to the start of the file has no room for the rest of the block
        // before it, and the subtraction below would wrap. With trailing_at 72, a run at 1072
        // gives start 1000, while one at 50 is passed over.
        if (!by_leading && p < trailing_at) continue;
        std::size_t start = by_leading ? p : p - trailing_at;
        if (at(file, start, leading) && at(file, start + trailing_at, trailing)) {
          BlockMatch match{s, start, true, true, {}};
          // The digest is copied without being compared, so a block with a changed digest still
          // counts as whole. The match of the trailing run just after it proves that these bytes
          // lie within the file.
          std::memcpy(match.digest.data(), file.data() + start + digest_at, digest_length);
          found.push_back(match);
          whole.push_back(start);
        }
      }
    }
    // Keeps the two runs of a whole block from being reported again as partial ones.
    auto within_whole = [&](std::size_t start) {
      return std::find(whole.begin(), whole.end(), start) != whole.end();
    };
    if (leading.size() >= kMinRun) {
      for (std::size_t r = first; r < last; ++r) {
        std::size_t p = runs[r].position;
        if (runs[r].leading && !within_whole(p)) found.push_back({s, p, true, false, {}});
      }
    }
    if (trailing.size() >= kMinRun) {
      for (std::size_t r = first; r < last; ++r) {
        std::size_t p = runs[r].position;
        if (runs[r].leading || (p >= trailing_at && within_whole(p - trailing_at))) continue;
        // When the block would have begun before the file does, its start is given as 0.
        found.push_back({s, p >= trailing_at ? p - trailing_at : 0, false, true, {}});
      }
    }
    first = last;
  }
  return found;
}

// Whole blocks decide, and partial ones count only when there is no whole one. The same block
// found twice is kMany, with its set listed twice. For kOneRun the set is that of the first match,
// the lowest set index among them.
Identity identify(std::string_view file, const std::vector<NamedSet>& sets,
                  const BlockIndex& index) {
  Identity identity;
  std::vector<BlockMatch> blocks = index.find(file);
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
    for (const BlockMatch* block : whole) identity.all.push_back(block->set);
  } else if (!blocks.empty()) {
    identity.kind = Identity::kOneRun;
    identity.set = blocks.front().set;
  }
  return identity;
}

// Gives half-open ranges of file offsets for the code sections of a 64-bit ELF or a PE file. Other
// formats, and files whose section table lies out of bounds, give an empty list, so
// describe_changes() then counts no byte as code.
std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view binary) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  auto add = [&](std::uint64_t offset, std::uint64_t size) {
    // Comparing `size` with what remains avoids adding two numbers from the file, whose sum could
    // overflow. A section that runs past the end is dropped whole, not cut short.
    if (offset < binary.size() && size <= binary.size() - offset) {
      ranges.emplace_back(static_cast<std::size_t>(offset),
                          static_cast<std::size_t>(offset + size));
    }
  };
  if (binary.size() >= 64 &&
      binary.substr(0, 4) ==
          "\x7f"
          "ELF" &&
      binary[4] == 2) {
    auto shoff = read_le<std::uint64_t>(binary, 0x28);
    auto shentsize = read_le<std::uint16_t>(binary, 0x3a);
    auto shnum = read_le<std::uint16_t>(binary, 0x3c);
    // An entry size below 64 reads no headers at all, since the fields below assume the full
    // 64-bit layout.
    for (std::uint64_t i = 0; i < shnum && shentsize >= 64; ++i) {
      std::uint64_t header = shoff + i * shentsize;
      if (header > binary.size() || binary.size() - header < 64) break;
      auto type = read_le<std::uint32_t>(binary, static_cast<std::size_t>(header) + 4);
      auto flags = read_le<std::uint64_t>(binary, static_cast<std::size_t>(header) + 8);
      constexpr std::uint32_t kNoBits = 8;
      constexpr std::uint64_t kExecInstr = 4;
      // A section without bits takes no room in the file, so its offset and size describe no bytes
      // to compare.
      if ((flags & kExecInstr) && type != kNoBits) {
        add(read_le<std::uint64_t>(binary, static_cast<std::size_t>(header) + 0x18),
            read_le<std::uint64_t>(binary, static_cast<std::size_t>(header) + 0x20));
      }
    }
  } else if (binary.size() >= 0x40 && binary.substr(0, 2) == "MZ") {
    auto pe = read_le<std::uint32_t>(binary, 0x3c);
    // The 24 bytes are the 4 of the signature and the 20 of the file header, which covers the
    // fields read below.
    if (pe > binary.size() || binary.size() - pe < 24 ||
        binary.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
      return ranges;
    }
    auto sections = read_le<std::uint16_t>(binary, pe + 6);
    auto optional_size = read_le<std::uint16_t>(binary, pe + 20);
    // The section table follows the optional header, whose size varies: with pe 0x80 and
    // optional_size 0xf0 it starts at 0x188.
    std::size_t table = pe + 24 + optional_size;
    for (std::size_t i = 0; i < sections; ++i) {
      std::size_t header = table + i * 40;
      if (header > binary.size() || binary.size() - header < 40) break;
      auto characteristics = read_le<std::uint32_t>(binary, header + 36);
      constexpr std::uint32_t kCode = 0x20, kExecute = 0x20000000;
      if (characteristics & (kCode | kExecute)) {
        // These are the section's place and size in the file, not in memory, because the
        // differences are counted by file offset.
        add(read_le<std::uint32_t>(binary, header + 20),
            read_le<std::uint32_t>(binary, header + 16));
      }
    }
  }
  return ranges;
}

// `own` must be a valid index, and is the set whose build was handed out. Contents of different
// sizes are not compared further, since one inserted byte would shift everything after it.
std::string describe_changes(std::string_view handed_out, std::string_view handed_back,
                             std::size_t own, const std::vector<NamedSet>& sets) {
  if (handed_out == handed_back) return "unchanged";
  if (handed_out.size() != handed_back.size()) {
    return "a different size: " + plural(handed_back.size(), "byte", "bytes") +
           ", the build handed out has " + std::to_string(handed_out.size());
  }
  const ParamSet& set = sets[own].set;
  std::string block = credential_block_bytes(set);
  std::size_t block_at = handed_out.find(block);
  // If the block is not found, begin and end are both 0, an empty range that no byte falls into.
  std::size_t digest_begin = block_at == std::string_view::npos ? 0 : block_at + set.digest_offset;
  std::size_t digest_end = block_at == std::string_view::npos ? 0 : digest_begin + digest_length;
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  std::size_t greeting_at = handed_out.find(greeting);
  std::size_t greeting_end =
      greeting_at == std::string_view::npos ? 0 : greeting_at + greeting.size();
  // The ranges come from the build handed out, so edited section headers in the returned file
  // cannot move them.
  auto code = code_ranges(handed_out);

  std::size_t total = 0, in_digest = 0, in_greeting = 0, in_code = 0, elsewhere = 0;
  std::size_t first_code = 0, first_elsewhere = 0;
  // Each differing byte is counted in the first place that fits, so the four counts add up to
  // `total`.
  for (std::size_t i = 0; i < handed_out.size(); ++i) {
    if (handed_out[i] == handed_back[i]) continue;
    ++total;
    if (i >= digest_begin && i < digest_end) {
      ++in_digest;
    } else if (greeting_at != std::string_view::npos && i >= greeting_at && i < greeting_end) {
      ++in_greeting;
    } else if (std::any_of(code.begin(), code.end(),
                           [i](const auto& r) { return i >= r.first && i < r.second; })) {
      if (in_code++ == 0) first_code = i;
    } else if (elsewhere++ == 0) {
      first_elsewhere = i;
    }
  }
  std::vector<std::string> places;
  if (in_digest) {
    std::string place = "the digest in the block (" + std::to_string(in_digest) + ")";
    Digest now{};
    // A count above 0 means the block was found, and equal sizes make the same offset valid in the
    // returned file.
    std::memcpy(now.data(), handed_back.data() + digest_begin, digest_length);
    // The loop does not stop at a match, so sets that share a digest are all named.
    for (const NamedSet& other : sets) {
      if (other.set.digest == now) {
        place += ", now that of the password of " + other.name + " (student_id " +
                 other.set.student_id + ")";
      }
    }
    places.push_back(place);
  }
  if (in_greeting) places.push_back("the greeting (" + std::to_string(in_greeting) + ")");
  if (in_code)
    places.push_back("code (" + std::to_string(in_code) + ", the first at " + hex(first_code) +
                     ")");
  if (elsewhere) {
    places.push_back("elsewhere (" + std::to_string(elsewhere) + ", the first at " +
                     hex(first_elsewhere) + ")");
  }
  // Differing contents leave at least one place to list, as in "3 bytes differ: the greeting (2),
  // code (1, the first at 0x1a0)".
  std::string text = plural(total, "byte differs", "bytes differ") + ":";
  for (std::size_t i = 0; i < places.size(); ++i) text += (i ? ", " : " ") + places[i];
  return text;
}

}  // namespace login_check
