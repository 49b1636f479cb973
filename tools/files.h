#pragma once

#include <string>
#include <string_view>

namespace login_check {

// Reads a whole regular file; throws Error naming the path on any failure.
std::string read_file(const std::string& path);

// Writes through a temporary file in the same directory and renames it into
// place, so `path` ends up either whole or untouched. Throws Error on failure.
void write_file_atomically(const std::string& path, std::string_view content, unsigned mode = 0644);

}  // namespace login_check
