#pragma once

#include <stdexcept>

namespace login_check {

// What every tool error is: one line that names the file, line or option.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace login_check
