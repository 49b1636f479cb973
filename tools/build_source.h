#pragma once

#include <string>

#include "params.h"

namespace login_check {

// The C++ translation unit that gives one build its constants and the
// comparison that must see them; the login flow itself is compiled once.
std::string build_source(const ParamSet& set);

}  // namespace login_check
