// What a set may be named: its name becomes a file name, a CMake target
// and a cell of the staff's tables.
#pragma once

#include <string_view>

namespace login_check {

// A name that can be a file name, a CMake target and a table cell: letters,
// digits, '_', '-', not starting with '-'.
bool is_build_name(std::string_view name);
// A name, in any case, that CMake keeps for itself (all, test, ...), that
// Windows keeps for a device (con, nul, com1, ...) or that a target of this
// project has in any preset (login_check_gen, tools_test, ...): a set of
// that name could not be built everywhere.
bool is_reserved_build_name(std::string_view name);

}  // namespace login_check
