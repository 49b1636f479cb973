#pragma once

#include <string>

namespace login_check {

// Overwrites a secret's bytes before its storage is released.
void wipe(std::string& secret);

}  // namespace login_check
