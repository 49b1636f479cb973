#include "inspect/changes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "login_texts.h"
#include "staff/roster.h"

namespace login_check {

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where two runs of bytes of one length first differ, or their length. A
// patch changes a few bytes of a build of a megabyte, and every scan of a
// grading goes over all of it: blocks compared with memcmp pass the equal
// stretches at its speed, where a byte at a time costs a course of files
// (and a sanitized build) a hundred times more.
std::size_t first_difference(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 256;
  for (std::size_t at = 0; at < a.size(); at += kBlock) {
    const std::size_t length = std::min(kBlock, a.size() - at);
    if (std::memcmp(a.data() + at, b.data() + at, length) != 0) {
      while (a[at] == b[at]) ++at;
      return at;
    }
  }
  return a.size();
}

}  // namespace

Alignment align(std::string_view handed_out, std::string_view handed_back) {
  const std::size_t n = handed_out.size(), m = handed_back.size();
  Alignment best;
  if (n == m) {
    // Nothing put in or cut: every byte is in place.
    best.split = n;
    best.same = n;
    for (std::size_t i = first_difference(handed_out, handed_back); i < n;
         i += 1 + first_difference(handed_out.substr(i + 1), handed_back.substr(i + 1)))
      --best.same;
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
    // Only login_flow's own bytes: the rest of the code is megabytes of
    // libraries, and this runs for every file graded.
    const std::uint64_t section_end = section.address + (section.end - section.begin);
    const std::uint64_t from = std::max(flow->address, section.address);
    const std::uint64_t to = std::min(flow->address + flow->size, section_end);
    if (from >= to) continue;
    const std::size_t last = section.begin + (to - section.address);
    for (std::size_t j = section.begin + (from - section.address); j < last && j + 5 <= section.end;
         ++j) {
      std::uint64_t at = section.address + (j - section.begin);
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

namespace {

// A file lined up with the build handed out: where each byte of the build
// is in the file, and whether it is there at all.
struct LinedUp {
  std::string_view out, back;
  Alignment line_up;
  std::size_t cut = 0, added = 0;
  LinedUp(std::string_view handed_out, std::string_view handed_back)
      : out(handed_out), back(handed_back), line_up(align(handed_out, handed_back)) {
    cut = line_up.shift < 0 ? static_cast<std::size_t>(-line_up.shift) : 0;
    added = line_up.shift > 0 ? static_cast<std::size_t>(line_up.shift) : 0;
  }
  std::size_t back_of(std::size_t i) const { return i < line_up.split ? i : i + added - cut; }
  bool kept(std::size_t i) const { return i < line_up.split || i >= line_up.split + cut; }
  bool same(std::size_t i) const { return kept(i) && out[i] == back[back_of(i)]; }
  bool whole(std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i)
      if (!kept(i)) return false;
    return true;
  }
  // The first byte from `from` on that is not the same in place (cut out
  // or changed), or the build's size: the scans below visit only those.
  std::size_t next_differing(std::size_t from) const {
    const std::size_t split = line_up.split, n = out.size();
    if (from < split) {
      from += first_difference(out.substr(from, split - from), back.substr(from, split - from));
      if (from < split) return from;
    }
    if (from < split + cut) return from;
    if (from >= n) return n;
    return from + first_difference(out.substr(from), back.substr(back_of(from), n - from));
  }
  // The end of the run of differing bytes that starts at `from`.
  std::size_t next_same(std::size_t from) const {
    while (from < out.size() && !same(from)) ++from;
    return from;
  }
  // Calls visit(begin, end) for each run of differing bytes within
  // [begin, end), in order.
  template <typename Visit>
  void for_each_differing(std::size_t begin, std::size_t end, Visit visit) const {
    for (std::size_t i = next_differing(begin); i < end;) {
      const std::size_t run_end = std::min(next_same(i), end);
      visit(i, run_end);
      i = next_differing(run_end);
    }
  }
};

// A file made from the build keeps its machine code; a program of the
// student's own, even one of the same compiler whose headers and padding
// match most of a small build's bytes, does not. Nor does a script that
// carries a copy of the block. Empty when the file is the build's.
std::string not_a_build(const LinedUp& file, const std::vector<CodeSection>& sections) {
  std::size_t code = 0, code_same = 0;
  for (const CodeSection& section : sections) {
    code += section.end - section.begin;
    code_same += section.end - section.begin;
    file.for_each_differing(section.begin, section.end,
                            [&](std::size_t begin, std::size_t end) { code_same -= end - begin; });
  }
  const std::size_t n = file.out.size(), same = file.line_up.same;
  bool own_code = code ? code_same * 4 >= code * 3 : same * 2 >= n;
  bool format = same_format(file.out, file.back);
  if (format && own_code) return {};
  // A script is what it is, whatever of the build's bytes it carries.
  if (file.back.starts_with("#!"))
    return "not a build: a script (" + plural(file.back.size(), "byte", "bytes") + ")";
  std::string text = "not a build: " + plural(same, "byte", "bytes") + " of the build's " +
                     std::to_string(n) + " in place";
  if (code)
    text += ", " + std::to_string(code_same) + " of its " + std::to_string(code) + " bytes of code";
  text += (format ? "" : ", and another file format") + std::string(" (") +
          plural(file.back.size(), "byte", "bytes") + ")";
  return text;
}

// Where the build keeps what a patch goes for: the digest in its block,
// its greeting, its code and the branch that decides the login.
struct Layout {
  std::size_t digest_begin = 0, digest_end = 0;
  std::size_t greeting_at = std::string_view::npos, greeting_end = 0;
  std::vector<CodeSection> sections;
  std::pair<std::size_t, std::size_t> branch{0, 0};
};

Layout layout_of(std::string_view build, const ParamSet& set,
                 const std::vector<Function>& functions) {
  Layout layout;
  std::size_t block_at = build.find(credential_block_bytes(set));
  if (block_at != std::string_view::npos) {
    layout.digest_begin = block_at + set.digest_offset;
    layout.digest_end = layout.digest_begin + digest_length;
  }
  std::string greeting = std::string(login_texts::kGreetingStart) + set.student_id + "!";
  layout.greeting_at = build.find(greeting);
  if (layout.greeting_at != std::string_view::npos)
    layout.greeting_end = layout.greeting_at + greeting.size();
  layout.sections = code_sections(build);
  if (!functions.empty()) layout.branch = decisive_branch(build, layout.sections, functions);
  return layout;
}

// The bytes that differ among those in place, counted by region; code by
// function, in the order first changed. The first kStripPlaces functions
// are named and the rest counted, so that code changed everywhere gives
// details no longer than code changed in a few functions.
struct Tally {
  std::size_t total = 0, digest = 0, greeting = 0, code = 0, elsewhere = 0;
  std::size_t first_code = 0, first_elsewhere = 0;
  std::vector<std::pair<std::string, std::size_t>> in_functions;
  std::set<std::string> other_functions;  // the build's own names, so bounded by it
  std::size_t in_other_functions = 0;
};

Tally tally(const LinedUp& file, const Layout& layout, const std::vector<Function>& functions) {
  Tally counted;
  file.for_each_differing(0, file.out.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!file.kept(i)) continue;
      ++counted.total;
      if (i >= layout.digest_begin && i < layout.digest_end) {
        ++counted.digest;
      } else if (layout.greeting_at != std::string_view::npos && i >= layout.greeting_at &&
                 i < layout.greeting_end) {
        ++counted.greeting;
      } else if (auto address = address_of(i, layout.sections)) {
        if (counted.code++ == 0) counted.first_code = i;
        std::string where = "an unnamed place";
        if (i >= layout.branch.first && i < layout.branch.second) {
          where = "the branch that decides the login, in login_flow";
        } else if (const Function* f = function_at(*address, functions)) {
          where = f->name;
        }
        auto place = std::find_if(counted.in_functions.begin(), counted.in_functions.end(),
                                  [&](const auto& p) { return p.first == where; });
        if (place != counted.in_functions.end()) {
          ++place->second;
        } else if (counted.in_functions.size() < kStripPlaces) {
          counted.in_functions.emplace_back(where, 1);
        } else {
          counted.other_functions.insert(where);
          ++counted.in_other_functions;
        }
      } else if (counted.elsewhere++ == 0) {
        counted.first_elsewhere = i;
      }
    }
  });
  return counted;
}

// Where the first changed byte of code is, as the code table shows it:
// the address of the instruction that holds it, and which of its bytes it
// is where not the first; the byte's own address where no instruction
// shown holds it.
std::string first_code_place(std::size_t first, const std::vector<CodeSection>& sections,
                             const std::vector<CodeChange>& code) {
  for (const CodeChange& change : code) {
    std::size_t at = change.offset;
    for (const Instruction& i : change.before) {
      if (first >= at && first < at + i.size) {
        return hex_number(i.address) +
               (first > at ? " (byte " + std::to_string(first - at + 1) + " of its instruction)"
                           : std::string());
      }
      at += i.size;
    }
  }
  std::optional<std::uint64_t> address = address_of(first, sections);
  return hex_number(address ? *address : first);
}

// The regions changed, each with what it says of the attempt: whose
// password the digest now is, whom the greeting now greets, which
// functions the code changes fall in.
std::vector<std::string> places_changed(const LinedUp& file, const Layout& layout,
                                        const Tally& counted, const std::vector<NamedSet>& sets,
                                        const std::vector<CodeChange>& code, bool named) {
  std::vector<std::string> places;
  if (counted.digest) {
    std::string place = "the digest in the block (" + std::to_string(counted.digest) + ")";
    if (file.whole(layout.digest_begin, layout.digest_end)) {
      Digest now{};
      std::memcpy(now.data(), file.back.data() + file.back_of(layout.digest_begin), digest_length);
      for (const NamedSet& other : sets) {
        if (other.set.digest == now) {
          place += ", now that of the password of " + other.name + " (student_id " +
                   other.set.student_id + ")";
        }
      }
    }
    places.push_back(place);
  }
  if (counted.greeting) {
    std::string place = "the greeting (" + std::to_string(counted.greeting) + ")";
    // The identifier it now greets, if it still reads as one.
    std::string_view start = login_texts::kGreetingStart;
    std::size_t at = file.back_of(layout.greeting_at);
    if (file.whole(layout.greeting_at, layout.greeting_end) &&
        at + start.size() + 9 <= file.back.size() && file.back.substr(at, start.size()) == start) {
      std::string_view id = file.back.substr(at + start.size(), 8);
      if (is_student_id(id) && file.back[at + start.size() + 8] == '!') {
        place += ", now greeting " + std::string(id) + " (" + student_named(id, sets) + ")";
      }
    }
    places.push_back(place);
  }
  if (counted.code) {
    std::string place = "code (" + std::to_string(counted.code) + ", the first at " +
                        first_code_place(counted.first_code, layout.sections, code);
    if (named) {
      place += ":";
      for (std::size_t k = 0; k < counted.in_functions.size(); ++k) {
        place += (k ? ", " : " ") + counted.in_functions[k].first + " (" +
                 std::to_string(counted.in_functions[k].second) + ")";
      }
      if (counted.in_other_functions) {
        place += ", and " + plural(counted.in_other_functions, "byte", "bytes") + " in " +
                 plural(counted.other_functions.size(), "other place", "other places");
      }
    }
    places.push_back(place + ")");
  }
  if (counted.elsewhere) {
    places.push_back("elsewhere (" + std::to_string(counted.elsewhere) + ", the first at " +
                     hex_number(counted.first_elsewhere) + ")");
  }
  return places;
}

// Bytes put in or cut out, and where; empty when the sizes agree.
std::string size_changed(const LinedUp& file) {
  if (!file.added && !file.cut) return {};
  const std::size_t n = file.out.size(), split = file.line_up.split;
  const std::size_t moved = file.added ? file.added : file.cut;
  std::string size;
  if (file.added && split == n)
    size = plural(moved, "byte", "bytes") + " appended";
  else if (file.added && split == 0)
    size = plural(moved, "byte", "bytes") + " put before the start";
  else if (file.added)
    size = plural(moved, "byte", "bytes") + " inserted at " + hex_number(split);
  else if (split + file.cut == n)
    size = "cut short by " + plural(moved, "byte", "bytes");
  else
    size = plural(moved, "byte", "bytes") + " cut out at " + hex_number(split);
  return size + " (" + plural(file.back.size(), "byte", "bytes") + ", the build handed out has " +
         std::to_string(n) + ")";
}

// Each run of bytes of code that differ in place, for the disassembler.
std::vector<ChangedRun> changed_code(const LinedUp& file, const Layout& layout) {
  std::vector<ChangedRun> runs;
  file.for_each_differing(0, file.out.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!file.kept(i) || !address_of(i, layout.sections)) continue;
      if (!runs.empty() && runs.back().end == i &&
          file.back_of(i) == runs.back().back + (i - runs.back().begin)) {
        runs.back().end = i + 1;
      } else {
        runs.push_back({i, i + 1, file.back_of(i)});
      }
    }
  });
  return runs;
}

// The picture of the build: its code, digest and greeting, the bytes that
// differ in place or were cut out, and where bytes were put in.
Strip strip_of(const LinedUp& file, const Layout& layout) {
  Strip strip;
  strip.size = file.out.size();
  for (const CodeSection& section : layout.sections)
    strip.code.emplace_back(section.begin, section.end);
  strip.digest = {layout.digest_begin, layout.digest_end};
  if (layout.greeting_at != std::string_view::npos)
    strip.greeting = {layout.greeting_at, layout.greeting_end};
  file.for_each_differing(0, file.out.size(), [&](std::size_t begin, std::size_t end) {
    if (strip.changed.size() < kStripPlaces)
      strip.changed.emplace_back(begin, end);
    else
      ++strip.more_changed;
  });
  if (file.added) strip.inserted = {file.line_up.split, file.added};
  return strip;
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
  const LinedUp file(handed_out, handed_back);
  const Layout layout = layout_of(handed_out, sets[own].set, functions);
  if (std::string text = not_a_build(file, layout.sections); !text.empty()) {
    changes.not_a_build = true;
    changes.text = text;
    return changes;
  }
  const Tally counted = tally(file, layout, functions);
  if (std::vector<ChangedRun> runs = changed_code(file, layout); !runs.empty())
    changes.code = disassemble_changes(handed_out, handed_back, runs, layout.sections, functions);
  std::string text;
  if (counted.total) {
    std::vector<std::string> places =
        places_changed(file, layout, counted, sets, changes.code, !functions.empty());
    text = plural(counted.total, "byte differs", "bytes differ") + ":";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i ? ", " : " ") + places[i];
  }
  std::string size = size_changed(file);
  changes.text = size.empty() ? text : text.empty() ? size : size + "; " + text;
  if (!changes.code.empty()) changes.text += "; " + short_form(changes.code);
  if (file.added)
    changes.added = describe_bytes(handed_back.substr(file.line_up.split, file.added));
  changes.strip = strip_of(file, layout);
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
    // The same over a build the student had changed in place first: undone
    // (each CR LF back to LF, left to right, which is exactly the inverse of
    // giving every LF a CR), it is as long as the build, and most of it is
    // the build's.
    if (handed_back.size() == handed_out.size() + lfs) {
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
}  // namespace login_check
