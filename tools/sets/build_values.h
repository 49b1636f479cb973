#pragma once

#include <string>

#include "sets/params.h"

namespace login_check {

// build_values.h of one build: its constants as data only (the lengths, the
// block's bytes and the identifier's digits). The code that uses them is
// src/build_constants.cpp.
std::string build_values(const ParamSet& set);

}  // namespace login_check
