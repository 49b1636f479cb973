// What the report shows of a row beyond its cells: the runs, the changed
// code disassembled, the bytes put in, and where in the file the changes
// lie. A course's parts keep them too (facts_records), so that the report
// of merged parts is the one a grading of the whole gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inspect/changes.h"
#include "inspect/disassembly.h"

namespace login_check {

// One run of a handed-back file in the sandbox. Raw bytes, escaped only
// where they are written out.
struct ShownRun {
  std::string what;    // "with a wrong word", "with the student's answer", ...
  std::string typed;   // the word typed; empty where it is not to be shown
  std::string wrote;   // standard output, cut to kShownOutput bytes
  std::string errors;  // standard error, likewise
};
inline constexpr std::size_t kShownOutput = 4096;

struct RowFacts {
  std::vector<ShownRun> runs;
  std::vector<CodeChange> code;
  std::string added;  // bytes put in, said as what they are (describe_bytes)
  Strip strip;
  bool empty() const { return runs.empty() && code.empty() && added.empty() && !strip.size; }
};

// The facts as records of fields, for a file of tab-separated records
// (the part form):
//   run <TAB> what <TAB> typed <TAB> wrote <TAB> errors     (each run)
//   code <TAB> where <TAB> offset                          (each changed place)
//   before|after <TAB> address <TAB> size <TAB> text       (its instructions)
//   added <TAB> the bytes put in, said as what they are
//   strip <TAB> size <TAB> digest <TAB> greeting <TAB> put in <TAB> places not kept
//   code-range|changed <TAB> FIRST-END                     (the strip's ranges)
// Numbers in decimal; a range as two offsets with a dash between.
std::vector<std::vector<std::string>> facts_records(const RowFacts& facts);

// Whether `kind` (a record's first field) is one of facts_records()'.
bool is_facts_record(std::string_view kind);

// Adds one record of facts_records() to `facts`. Throws Error for one that
// is not in that form, or one more than a grading writes (8 runs, 64
// changed places, 256 instructions a side, kStripPlaces changed ranges),
// so that the facts read cost memory in proportion to what a grading
// keeps.
void add_facts_record(RowFacts& facts, const std::vector<std::string>& fields);

}  // namespace login_check
