#pragma once

#include <string>

namespace login_check {

// Overwrites a secret's bytes before its storage is released.
void wipe(std::string& secret);

// For a tool that holds passwords: no core file and no ptrace by other
// processes of the same user, so that a crash or a debugger cannot copy them
// out of memory. Called first thing in main.
void keep_secrets_out_of_dumps();

}  // namespace login_check
