// The test sets the grading tests share: four test builds' sets, and
// their blocks as a build holds them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "inspect/blocks.h"
#include "sets/params.h"
#include "support/fixtures.h"

namespace test {

inline std::vector<login_check::NamedSet> fixture_sets(const std::vector<std::string>& names) {
  std::vector<login_check::NamedSet> sets;
  for (const std::string& name : names) {
    sets.push_back(
        {name, login_check::read_params_file(test::fixture("builds/" + name + ".params"))});
  }
  return sets;
}

inline const std::vector<std::string> kSetNames = {"t_plain", "t_nul", "t_bytes", "t_utf8"};
inline const std::vector<login_check::NamedSet> kSets = fixture_sets(kSetNames);

inline std::string block_of(std::size_t set) {
  return login_check::credential_block_bytes(kSets[set].set);
}

// Replaces the one place `from` is in `in`.
inline void replace_once(std::string& in, const std::string& from, const std::string& to) {
  ASSERT_EQ(login_check::count_occurrences(in, from), 1u);
  in.replace(in.find(from), from.size(), to);
}

}  // namespace test
