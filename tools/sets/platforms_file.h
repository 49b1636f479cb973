// The file of students' platforms that `login_check sets` writes into the
// course folder: a line a student whose roster line names a platform, the
// set's name, a tab, and the platforms the student is given builds for,
// separated by commas ("ada<TAB>windows", "grace<TAB>linux,windows"); a
// student it does not name gets the course's. It holds no password.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace login_check {

struct PlatformsLine {
  std::size_t line = 0;
  std::string name;
  std::vector<std::string> platforms;  // each a known platform, once
};

// "linux", "windows" or "linux,windows" as a list, each platform once;
// none for anything else.
std::optional<std::vector<std::string>> platform_list(std::string_view list);

// The lines of `text`, read from `source`; '#' lines and blank ones are
// skipped. Throws Error naming the source and line of a bad one.
std::vector<PlatformsLine> parse_platforms_file(std::string_view text, const std::string& source);

// The file's text, a line each, under a comment that says what it is.
std::string platforms_file_text(const std::vector<PlatformsLine>& lines);

// "linux, windows": the platforms as a table cell says them.
std::string platforms_said(const std::vector<std::string>& platforms);

}  // namespace login_check
