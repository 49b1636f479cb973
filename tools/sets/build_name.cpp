#include "sets/build_name.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"

namespace login_check {

bool is_reserved_build_name(std::string_view name) {
  // The list CMake's build rule refuses, passed in by the build so that the
  // two never disagree; in any case, as Windows compares file names.
  std::string_view names = LOGIN_CHECK_RESERVED_NAMES;
  std::string lower = lower_case(name);
  while (!names.empty()) {
    std::size_t end = names.find(',');
    if (lower_case(names.substr(0, end)) == lower) return true;
    names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
  }
  return false;
}

bool is_build_name(std::string_view name) {
  // Not '-' first: the name starts a cell of the staff's tables, where a
  // leading '-' reads as a formula, and a file name, where it reads as an
  // option.
  return !name.empty() && name.size() <= 100 && name.front() != '-' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

}  // namespace login_check
