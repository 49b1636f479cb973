#pragma once

#include <string>
#include <string_view>

#include "staff/wipe.h"

namespace login_check {

// Reads the password from standard input: the bytes of the first line without
// its LF or CR LF. At a terminal it prompts on standard error with echo off;
// otherwise anything after the first line is an error. Throws Error.
std::string read_password_from_stdin();

// Reads one candidate from standard input exactly as the login program reads
// its password: whitespace of the C locale (blank lines included) is skipped,
// then the word runs to the next whitespace or the end of input; the rest is
// never read. At a terminal it prompts on standard error with echo off.
// Throws Error.
std::string read_first_word_from_stdin();

// The word the login takes from `input`: leading whitespace of the C locale
// skipped, then everything up to the next whitespace or the end.
std::string_view first_word(std::string_view input);

// The reason a password cannot be used as typed at the login prompt, or empty.
std::string password_problem(std::string_view password);

// What keeps a usable password from working everywhere, or empty: a Ctrl-Z
// byte ends piped or redirected input in the Windows runtime, so a Windows
// build could never be given it that way; letters beyond ASCII reach a
// build as the bytes the console sends, UTF-8 only where it sends UTF-8.
std::string password_caveat(std::string_view password);

}  // namespace login_check
