#include "grading/facts.h"

#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace login_check {

namespace {

// Records of fields inside one field of the part form: fields escaped as
// the form's are, joined by tabs into records, and the records by line
// feeds; the form escapes the whole once more.
std::string join(const std::vector<std::string>& fields) {
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) record += '\t';
    record += field_escaped(fields[i]);
  }
  return record;
}

std::vector<std::string> split(std::string_view record) {
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    std::size_t tab = record.find('\t', at);
    fields.push_back(
        field_unescaped(record.substr(at, tab == std::string_view::npos ? tab : tab - at)));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

std::string range(std::pair<std::size_t, std::size_t> r) {
  return std::to_string(r.first) + "-" + std::to_string(r.second);
}

std::pair<std::size_t, std::size_t> range_of(std::string_view text) {
  std::size_t dash = text.find('-');
  auto a = decimal_number(text.substr(0, dash));
  auto b = dash == std::string_view::npos ? std::nullopt : decimal_number(text.substr(dash + 1));
  if (!a || !b) throw Error("not a range of bytes: " + printable(text));
  return {static_cast<std::size_t>(*a), static_cast<std::size_t>(*b)};
}

std::size_t size_of(std::string_view text) {
  auto n = decimal_number(text);
  if (!n) throw Error("not a number: " + printable(text));
  return static_cast<std::size_t>(*n);
}

}  // namespace

std::string encode_facts(const RowFacts& facts) {
  std::vector<std::string> records;
  for (const ShownRun& run : facts.runs)
    records.push_back(join({"run", run.what, run.typed, run.wrote, run.errors}));
  for (const CodeChange& change : facts.code) {
    records.push_back(join({"code", change.where, std::to_string(change.offset)}));
    for (const auto* side : {&change.before, &change.after}) {
      for (const Instruction& i : *side) {
        records.push_back(join({side == &change.before ? "before" : "after",
                                std::to_string(i.address), std::to_string(i.size), i.text}));
      }
    }
  }
  if (!facts.added.empty()) records.push_back(join({"added", facts.added}));
  const Strip& strip = facts.strip;
  if (strip.size) {
    std::vector<std::string> fields = {"strip",
                                       std::to_string(strip.size),
                                       range(strip.digest),
                                       range(strip.greeting),
                                       range(strip.inserted),
                                       std::to_string(strip.more_changed)};
    records.push_back(join(fields));
    for (const auto& r : strip.code) records.push_back(join({"code-range", range(r)}));
    for (const auto& r : strip.changed) records.push_back(join({"changed", range(r)}));
  }
  std::string text;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) text += '\n';
    text += records[i];
  }
  return field_escaped(text);
}

RowFacts decode_facts(std::string_view encoded) {
  RowFacts facts;
  std::string text = field_unescaped(encoded);
  if (text.empty()) return facts;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> f = split(std::string_view(text).substr(at, end - at));
    at = end + 1;
    const std::string& kind = f[0];
    // At most what a grading writes, so that a part's facts cost memory in
    // proportion to their text: the places are the first 64 disassembled.
    auto full = [&](std::size_t count, std::size_t most) {
      if (count >= most) throw Error("more " + kind + " records than a row's facts hold");
    };
    if (kind == "run") full(facts.runs.size(), 8);
    if (kind == "code") full(facts.code.size(), 64);
    if (kind == "code-range") full(facts.strip.code.size(), 64);
    if (kind == "changed") full(facts.strip.changed.size(), kStripPlaces);
    if ((kind == "before" || kind == "after") && !facts.code.empty()) {
      full((kind == "before" ? facts.code.back().before : facts.code.back().after).size(), 256);
    }
    if (kind == "run" && f.size() == 5) {
      facts.runs.push_back({f[1], f[2], f[3], f[4]});
    } else if (kind == "code" && f.size() == 3) {
      facts.code.push_back({f[1], size_of(f[2]), {}, {}});
    } else if ((kind == "before" || kind == "after") && f.size() == 4 && !facts.code.empty()) {
      auto& side = kind == "before" ? facts.code.back().before : facts.code.back().after;
      side.push_back({size_of(f[1]), f[3], size_of(f[2])});
    } else if (kind == "added" && f.size() == 2) {
      facts.added = f[1];
    } else if (kind == "strip" && f.size() == 6) {
      facts.strip.size = size_of(f[1]);
      facts.strip.digest = range_of(f[2]);
      facts.strip.greeting = range_of(f[3]);
      facts.strip.inserted = range_of(f[4]);
      facts.strip.more_changed = size_of(f[5]);
    } else if (kind == "code-range" && f.size() == 2) {
      facts.strip.code.push_back(range_of(f[1]));
    } else if (kind == "changed" && f.size() == 2) {
      facts.strip.changed.push_back(range_of(f[1]));
    } else {
      throw Error("not a record of a row's facts: " + printable(kind));
    }
  }
  return facts;
}

}  // namespace login_check
