#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace login_check {

// Reads a whole regular file; throws Error naming the path on any failure.
std::string read_file(const std::string& path);

// Writes through a temporary file in the same directory and renames it into
// place, so `path` ends up either whole or untouched. Throws Error on failure.
void write_file_atomically(const std::string& path, std::string_view content, unsigned mode = 0644);

// The same for several files ({path, content}): every file is written to its
// temporary first, so a failure leaves each path as it was; then all are
// renamed into place.
void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files,
                            unsigned mode = 0644);

}  // namespace login_check
