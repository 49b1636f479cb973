#include "grading/changes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "login_texts.h"
#include "staff/roster.h"

namespace login_check {

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string hex(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", n);
  return text;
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
