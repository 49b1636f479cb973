#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace login_check {

// Reads a whole regular file; throws Error naming the path on any failure,
// and at once for anything that is not a regular file (a FIFO, a device).
std::string read_file(const std::string& path);

// Writes through a temporary file in the same directory and renames it into
// place, so `path` ends up either whole or untouched. `mode` is masked with the
// umask, as for any new file. Throws Error on failure, and refuses to replace
// anything at `path` that is not a regular file.
void write_file_atomically(const std::string& path, std::string_view content, unsigned mode = 0666);

// The same for several files ({path, content}): every file is written to its
// temporary first, so a failure leaves each path as it was; then all are
// renamed into place.
void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files,
                            unsigned mode = 0666);

}  // namespace login_check
