#pragma once

#include <iosfwd>

// One login attempt: title, prompt, one word, verdict, pause. Always returns 0.
// Takes the streams so that tests and fuzzers can run it in memory.
int login_flow(std::istream& in, std::ostream& out);
