#pragma once

#include <string>
#include <string_view>

#include "params.h"

namespace login_check {

// Reads the password from standard input: the bytes of the first line without
// its LF or CR LF. At a terminal it prompts on standard error with echo off;
// otherwise anything after the first line is an error. Throws Error.
std::string read_password_from_stdin();

// The reason a password cannot be used as typed at the login prompt, or empty.
std::string password_problem(std::string_view password);

Digest sha1_of(std::string_view password);

// Overwrites a password's bytes before its storage is released.
void wipe(std::string& secret);

}  // namespace login_check
