#include "grading/facts.h"

#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace login_check {

namespace {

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

std::vector<std::vector<std::string>> facts_records(const RowFacts& facts) {
  std::vector<std::vector<std::string>> records;
  for (const ShownRun& run : facts.runs)
    records.push_back({"run", run.what, run.typed, run.wrote, run.errors});
  for (const CodeChange& change : facts.code) {
    records.push_back({"code", change.where, std::to_string(change.offset)});
    for (const auto* side : {&change.before, &change.after}) {
      for (const Instruction& i : *side) {
        records.push_back({side == &change.before ? "before" : "after", std::to_string(i.address),
                           std::to_string(i.size), i.text});
      }
    }
  }
  if (!facts.added.empty()) records.push_back({"added", facts.added});
  const Strip& strip = facts.strip;
  if (strip.size) {
    records.push_back({"strip", std::to_string(strip.size), range(strip.digest),
                       range(strip.greeting), range(strip.inserted),
                       std::to_string(strip.more_changed)});
    for (const auto& r : strip.code) records.push_back({"code-range", range(r)});
    for (const auto& r : strip.changed) records.push_back({"changed", range(r)});
  }
  return records;
}

bool is_facts_record(std::string_view kind) {
  for (const char* known :
       {"run", "code", "before", "after", "added", "strip", "code-range", "changed"})
    if (kind == known) return true;
  return false;
}

void add_facts_record(RowFacts& facts, const std::vector<std::string>& f) {
  const std::string& kind = f.at(0);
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

}  // namespace login_check
