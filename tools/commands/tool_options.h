// Each tool's options, declared once: what its main parses, and what its
// --help must name (tests/tool_options_test.cpp holds the two together).
#pragma once

#include "base/options.h"

namespace login_check {

// The build-time generator's: the constants of one build, or a delivery's
// sets (its operands) checked and their manifest rows written.
inline constexpr DeclaredOption kGenOptions[] = {
    {"--values", "SET.params"},
    {"--out", "FILE"},
    {"--delivery", "ROWS"},
};

inline constexpr DeclaredOption kParamsOptions[] = {
    {"--id", "ID"},          {"--offset", "N"},    {"--trailing", "N"},  {"--out", "FILE"},
    {"--check", "FILE"},     {"--roster", "FILE"}, {"--out-dir", "DIR"}, {"--draw", "LEVEL"},
    {"--passwords", "FILE"}, {"--replace"},
};

inline constexpr DeclaredOption kVerifyOptions[] = {
    {"--sets", "DIR"},        {"--executables", "DIR"}, {"--roster", "FILE"},
    {"--timeout", "SECONDS"}, {"--jobs", "N"},
};

inline constexpr DeclaredOption kGradeOptions[] = {
    {"--sets", "DIR"},
    {"--answers", "FILE"},
    {"--submissions", "DIR"},
    {"--delivery", "DIR", true},
    {"--names", "FILE"},
    {"--identify", "FILE"},
    {"--jobs", "N"},
    {"--xlsx", "FILE"},
    {"--html", "FILE"},
    {"--shard", "K/N"},
    {"--attempts", "latest|best|all"},
    {"--points", "FILE"},
    {"--fill", "SHEET"},
    {"--feedback", "ZIP"},
    {"--filled", "FILE"},
    {"--no-run"},
    {"--csv"},
    {"--merge"},
};

inline constexpr DeclaredOption kPackOptions[] = {
    {"--delivery", "DIR"},
    {"--out", "DIR"},
};

}  // namespace login_check
