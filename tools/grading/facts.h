// What the report shows of a row beyond its cells: the runs, the changed
// code disassembled, the bytes put in, and where in the file the changes
// lie. A course's parts keep them too (encode_facts), so that the report
// of merged parts is the one a grading of the whole gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "grading/changes.h"
#include "grading/disassembly.h"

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

// One line of text without tabs or line ends, and back; decode_facts
// throws Error on anything encode_facts did not write.
std::string encode_facts(const RowFacts& facts);
RowFacts decode_facts(std::string_view text);

}  // namespace login_check
