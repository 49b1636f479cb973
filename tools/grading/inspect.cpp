#include "grading/inspect.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "login_texts.h"
#include "sets/bytes.h"
#include "sets/interrupt.h"
#include "staff/filler.h"
#include "staff/roster.h"

namespace login_check {

namespace {

bool at(std::string_view file, std::size_t position, std::string_view text) {
  return position <= file.size() && file.size() - position >= text.size() &&
         file.compare(position, text.size(), text) == 0;
}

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
}

std::vector<BlockMatch> BlockIndex::find(std::string_view file, bool* cut_short) const {
  // Each run found where it starts in the file, as (set, leading, position).
  struct Found {
    std::size_t set;
    bool leading;
    std::size_t position;
  };
  std::vector<Found> runs;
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
  // In the order of the file within each set, as the findings are read.
  std::sort(runs.begin(), runs.end(), [](const Found& a, const Found& b) {
    return a.set < b.set || (a.set == b.set && a.position < b.position);
  });

  std::vector<BlockMatch> found;
  for (std::size_t first = 0; first < runs.size();) {
    std::size_t s = runs[first].set, last = first;
    while (last < runs.size() && runs[last].set == s) ++last;
    const ParamSet& set = sets_[s].set;
    const std::string& leading = set.leading_filler;
    const std::string& trailing = set.trailing_filler;
    const std::size_t digest_at = set.digest_offset,
                      trailing_at = set.digest_offset + digest_length;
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
        if (runs[r].leading || (p >= trailing_at && within_whole(cursor, p - trailing_at)))
          continue;
        found.push_back({s, p >= trailing_at ? p - trailing_at : 0, false, true, {}});
      }
    }
    first = last;
  }
  return found;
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

namespace {

// The magic numbers of the two formats builds are made in.
bool same_format(std::string_view a, std::string_view b) {
  for (std::string_view magic : {std::string_view("\x7f"
                                                  "ELF",
                                                  4),
                                 std::string_view("MZ")}) {
    if (a.starts_with(magic) != b.starts_with(magic)) return false;
  }
  return true;
}

}  // namespace

Alignment align(std::string_view handed_out, std::string_view handed_back) {
  const std::size_t n = handed_out.size(), m = handed_back.size();
  Alignment best;
  if (n == m) {
    // Nothing put in or cut: every byte is in place.
    best.split = n;
    for (std::size_t i = 0; i < n; ++i) best.same += handed_out[i] == handed_back[i];
    return best;
  }
  best.shift = static_cast<std::ptrdiff_t>(m) - static_cast<std::ptrdiff_t>(n);
  const std::size_t cut = best.shift < 0 ? static_cast<std::size_t>(-best.shift) : 0;
  const std::size_t added = best.shift > 0 ? static_cast<std::size_t>(best.shift) : 0;
  // before[k]: bytes equal in place among the first k; after[i]: bytes from
  // i on that equal the handed-back byte `shift` further on.
  std::vector<std::uint32_t> before(n + 1, 0), after(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    before[i + 1] = before[i] + (i < m && handed_out[i] == handed_back[i]);
  for (std::size_t i = n; i-- > 0;) {
    bool same = i >= cut && i + added - cut < m && handed_out[i] == handed_back[i + added - cut];
    after[i] = after[i + 1] + same;
  }
  // The split k keeps out[0, k) in place and moves out[k + cut, n) by the
  // shift; the best k keeps the most bytes equal. Ties go to the end, so
  // that appended or cut-off bytes are named as such.
  for (std::size_t k = 0; k <= std::min(n, m) && k + cut <= n; ++k) {
    std::size_t same = before[k] + after[k + cut];
    if (same >= best.same) {
      best.same = same;
      best.split = k;
    }
  }
  return best;
}

namespace {

// Where a byte of a build's code is loaded, if it is code.
std::optional<std::uint64_t> address_of(std::size_t offset,
                                        const std::vector<CodeSection>& sections) {
  for (const CodeSection& section : sections)
    if (offset >= section.begin && offset < section.end)
      return section.address + (offset - section.begin);
  return std::nullopt;
}

const Function* function_at(std::uint64_t address, const std::vector<Function>& functions) {
  auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                [](std::uint64_t a, const Function& f) { return a < f.address; });
  if (after == functions.begin()) return nullptr;
  const Function& f = *std::prev(after);
  return address < f.address + f.size ? &f : nullptr;
}

// The bytes of the test and conditional jump on the comparison's result:
// in login_flow, the first jump within a few bytes after the call to
// digest_matches (x86-64: je or jne, short or near). Empty when not found.
std::pair<std::size_t, std::size_t> decisive_branch(std::string_view build,
                                                    const std::vector<CodeSection>& sections,
                                                    const std::vector<Function>& functions) {
  const Function *flow = nullptr, *compare = nullptr;
  for (const Function& f : functions) {
    if (f.name == "login_flow") flow = &f;
    if (f.name == "digest_matches") compare = &f;
  }
  if (!flow || !compare) return {0, 0};
  for (const CodeSection& section : sections) {
    for (std::size_t j = section.begin; j + 5 <= section.end; ++j) {
      std::uint64_t at = section.address + (j - section.begin);
      if (at < flow->address || at >= flow->address + flow->size) continue;
      if (static_cast<unsigned char>(build[j]) != 0xe8) continue;
      auto relative = static_cast<std::int32_t>(read_le<std::uint32_t>(build, j + 1));
      if (at + 5 + static_cast<std::uint64_t>(static_cast<std::int64_t>(relative)) !=
          compare->address)
        continue;
      std::size_t after = j + 5;
      for (std::size_t k = after; k < after + 16 && k + 1 < section.end; ++k) {
        auto op = static_cast<unsigned char>(build[k]);
        auto next = static_cast<unsigned char>(build[k + 1]);
        if (op == 0x74 || op == 0x75) return {after, k + 2};
        if (op == 0x0f && (next == 0x84 || next == 0x85) && k + 6 <= section.end)
          return {after, k + 6};
      }
    }
  }
  return {0, 0};
}

}  // namespace

Changes describe_changes(std::string_view handed_out, std::string_view handed_back, std::size_t own,
                         const std::vector<NamedSet>& sets,
                         const std::vector<Function>& functions) {
  Changes changes;
  if (handed_out == handed_back) {
    changes.unchanged = true;
    changes.text = "unchanged";
    return changes;
  }
  const Alignment line_up = align(handed_out, handed_back);
  const std::size_t n = handed_out.size();
  const std::size_t cut = line_up.shift < 0 ? static_cast<std::size_t>(-line_up.shift) : 0;
  const std::size_t added = line_up.shift > 0 ? static_cast<std::size_t>(line_up.shift) : 0;
  // Where byte i of the build handed out is in the file handed back.
  auto back_of = [&](std::size_t i) { return i < line_up.split ? i : i + added - cut; };
  auto kept = [&](std::size_t i) { return i < line_up.split || i >= line_up.split + cut; };
  auto sections = code_sections(handed_out);
  // A file made from the build keeps its machine code; a program of the
  // student's own, even one of the same compiler whose headers and padding
  // match most of a small build's bytes, does not. Nor does a script that
  // carries a copy of the block.
  std::size_t code = 0, code_same = 0;
  for (const CodeSection& section : sections) {
    for (std::size_t i = section.begin; i < section.end; ++i) {
      ++code;
      code_same += kept(i) && handed_out[i] == handed_back[back_of(i)];
    }
  }
  bool own_code = code ? code_same * 4 >= code * 3 : line_up.same * 2 >= n;
  if (!same_format(handed_out, handed_back) || !own_code) {
    changes.not_a_build = true;
    changes.text = "not a build: " + plural(line_up.same, "byte", "bytes") + " of the build's " +
                   std::to_string(n) + " in place";
    if (code)
      changes.text +=
          ", " + std::to_string(code_same) + " of its " + std::to_string(code) + " bytes of code";
    changes.text += (same_format(handed_out, handed_back) ? "" : ", and another file format") +
                    std::string(" (") + plural(handed_back.size(), "byte", "bytes") + ")";
    return changes;
  }

  const ParamSet& set = sets[own].set;
  std::string block = credential_block_bytes(set);
  std::size_t block_at = handed_out.find(block);
  std::size_t digest_begin = block_at == std::string_view::npos ? 0 : block_at + set.digest_offset;
  std::size_t digest_end = block_at == std::string_view::npos ? 0 : digest_begin + digest_length;
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  std::size_t greeting_at = handed_out.find(greeting);
  std::size_t greeting_end =
      greeting_at == std::string_view::npos ? 0 : greeting_at + greeting.size();
  auto branch = functions.empty() ? std::pair<std::size_t, std::size_t>{0, 0}
                                  : decisive_branch(handed_out, sections, functions);
  std::vector<std::pair<std::string, std::size_t>> in_functions;

  std::size_t total = 0, in_digest = 0, in_greeting = 0, in_code = 0, elsewhere = 0;
  std::size_t first_code = 0, first_elsewhere = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept(i) || handed_out[i] == handed_back[back_of(i)]) continue;
    ++total;
    if (i >= digest_begin && i < digest_end) {
      ++in_digest;
    } else if (greeting_at != std::string_view::npos && i >= greeting_at && i < greeting_end) {
      ++in_greeting;
    } else if (auto address = address_of(i, sections)) {
      if (in_code++ == 0) first_code = i;
      // Named by function, in the order first changed.
      std::string where = "an unnamed place";
      if (i >= branch.first && i < branch.second) {
        where = "the branch that decides the login, in login_flow";
      } else if (const Function* f = function_at(*address, functions)) {
        where = f->name;
      }
      auto place = std::find_if(in_functions.begin(), in_functions.end(),
                                [&](const auto& p) { return p.first == where; });
      if (place == in_functions.end())
        in_functions.emplace_back(where, 1);
      else
        ++place->second;
    } else if (elsewhere++ == 0) {
      first_elsewhere = i;
    }
  }
  std::vector<std::string> places;
  auto whole = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (!kept(i)) return false;
    return true;
  };
  if (in_digest && whole(digest_begin, digest_end)) {
    std::string place = "the digest in the block (" + std::to_string(in_digest) + ")";
    Digest now{};
    std::memcpy(now.data(), handed_back.data() + back_of(digest_begin), digest_length);
    for (const NamedSet& other : sets) {
      if (other.set.digest == now) {
        place += ", now that of the password of " + other.name + " (student_id " +
                 other.set.student_id + ")";
      }
    }
    places.push_back(place);
  } else if (in_digest) {
    places.push_back("the digest in the block (" + std::to_string(in_digest) + ")");
  }
  if (in_greeting) {
    std::string place = "the greeting (" + std::to_string(in_greeting) + ")";
    // The identifier it now greets, if it still reads as one.
    std::string_view start = login_texts::kGreetingStart;
    std::size_t at = back_of(greeting_at);
    if (whole(greeting_at, greeting_end) && at + start.size() + 9 <= handed_back.size() &&
        handed_back.substr(at, start.size()) == start) {
      std::string_view id = handed_back.substr(at + start.size(), 8);
      if (is_student_id(id) && handed_back[at + start.size() + 8] == '!') {
        place += ", now greeting " + std::string(id) + " (" + student_named(id, sets) + ")";
      }
    }
    places.push_back(place);
  }
  if (in_code) {
    std::string place = "code (" + std::to_string(in_code) + ", the first at " + hex(first_code);
    if (!functions.empty()) {
      place += ":";
      for (std::size_t k = 0; k < in_functions.size(); ++k) {
        place += (k ? ", " : " ") + in_functions[k].first + " (" +
                 std::to_string(in_functions[k].second) + ")";
      }
    }
    places.push_back(place + ")");
  }
  if (elsewhere) {
    places.push_back("elsewhere (" + std::to_string(elsewhere) + ", the first at " +
                     hex(first_elsewhere) + ")");
  }
  std::string size;
  if (added || cut) {
    std::size_t moved = added ? added : cut;
    if (added && line_up.split == n)
      size = plural(moved, "byte", "bytes") + " appended";
    else if (added && line_up.split == 0)
      size = plural(moved, "byte", "bytes") + " put before the start";
    else if (added)
      size = plural(moved, "byte", "bytes") + " inserted at " + hex(line_up.split);
    else if (line_up.split + cut == n)
      size = "cut short by " + plural(moved, "byte", "bytes");
    else
      size = plural(moved, "byte", "bytes") + " cut out at " + hex(line_up.split);
    size += " (" + plural(handed_back.size(), "byte", "bytes") + ", the build handed out has " +
            std::to_string(n) + ")";
  }
  std::string text;
  if (total) {
    text = plural(total, "byte differs", "bytes differ") + ":";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i ? ", " : " ") + places[i];
  }
  changes.text = size.empty() ? text : text.empty() ? size : size + "; " + text;
  return changes;
}

namespace {

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = text.find(from, at);
    if (next == std::string_view::npos) next = text.size();
    out.append(text.substr(at, next - at));
    if (next < text.size()) out.append(to);
    at = next < text.size() ? next + from.size() : next;
  }
  return out;
}

}  // namespace

LineEndDamage line_end_damage(std::string_view handed_out, std::string_view handed_back) {
  LineEndDamage damage;
  const auto lfs = static_cast<std::size_t>(std::count(handed_out.begin(), handed_out.end(), '\n'));
  const std::size_t crlfs = count_occurrences(handed_out, "\r\n");
  auto damaged = [&](std::string restored, std::string text) {
    damage.damaged = true;
    damage.restored = std::move(restored);
    damage.text = std::move(text);
    return damage;
  };
  if (lfs && handed_back.size() > handed_out.size()) {
    // Every LF given a CR, or every one that had none: the tools that do
    // this differ on the LFs that had one.
    std::string every = replaced(handed_out, "\n", "\r\n");
    if (handed_back == every)
      return damaged(std::string(handed_out), "every LF byte turned into CR LF (" +
                                                  plural(lfs, "byte", "bytes") + " put in)");
    std::string lone = replaced(replaced(handed_out, "\r\n", "\n"), "\n", "\r\n");
    if (crlfs && handed_back == lone)
      return damaged(
          std::string(handed_out),
          "every LF byte turned into CR LF (" + plural(lfs - crlfs, "byte", "bytes") + " put in)");
    // The same over a build the student had changed in place first: undone,
    // it is as long as the build, and most of it is the build's.
    if (crlfs == 0 && handed_back.size() == handed_out.size() + lfs) {
      std::string restored = replaced(handed_back, "\r\n", "\n");
      std::size_t same = 0;
      if (restored.size() == handed_out.size()) {
        for (std::size_t i = 0; i < restored.size(); ++i) same += restored[i] == handed_out[i];
      }
      if (restored.size() == handed_out.size() && same * 4 >= restored.size() * 3)
        return damaged(std::move(restored), "every LF byte turned into CR LF (" +
                                                plural(lfs, "byte", "bytes") + " put in)");
    }
  }
  if (crlfs && handed_back.size() < handed_out.size() &&
      handed_back == replaced(handed_out, "\r\n", "\n")) {
    return damaged(std::string(handed_out),
                   "every CR LF turned into LF (" + plural(crlfs, "byte", "bytes") + " lost)");
  }
  return damage;
}

std::string student_named(std::string_view student_id, const std::vector<NamedSet>& sets) {
  for (const NamedSet& other : sets)
    if (other.set.student_id == student_id) return other.name;
  return "no student of these sets";
}

}  // namespace login_check
