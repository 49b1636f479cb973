#include "sets/platforms_file.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/error.h"
#include "base/platforms.h"
#include "base/records.h"
#include "sets/build_name.h"
#include "sets/params.h"

namespace login_check {

std::optional<std::vector<std::string>> platform_list(std::string_view list) {
  std::vector<std::string> platforms;
  for (;;) {
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view platform = list.substr(0, comma);
    if (!platform_named(platform) ||
        std::find(platforms.begin(), platforms.end(), platform) != platforms.end())
      return std::nullopt;
    platforms.emplace_back(platform);
    if (comma == list.size()) return platforms;
    list.remove_prefix(comma + 1);
  }
}

std::vector<PlatformsLine> parse_platforms_file(std::string_view text, const std::string& source) {
  std::vector<PlatformsLine> lines;
  skip_byte_order_mark(text);
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::string_view row = take_line(text);
    if (is_blank(row) || row.front() == '#') continue;
    const std::vector<std::string_view> fields = split_tabs(row);
    std::optional<std::vector<std::string>> platforms;
    if (fields.size() == 2 && is_build_name(fields[0])) platforms = platform_list(fields[1]);
    if (!platforms)
      throw Error(printable(source) + ":" + std::to_string(number) +
                  ": expected a student's name, a tab, and linux, windows or linux,windows; run "
                  "login_check sets to write the file again");
    lines.push_back({number, std::string(fields[0]), std::move(*platforms)});
  }
  return lines;
}

std::string platforms_file_text(const std::vector<PlatformsLine>& lines) {
  std::string text =
      "# The platform of each student whose roster line names one (its last\n"
      "# field); every other student gets the course's. Written by login_check sets.\n";
  for (const PlatformsLine& line : lines) {
    std::string list;
    for (const std::string& platform : line.platforms) list += (list.empty() ? "" : ",") + platform;
    text += line.name + "\t" + list + "\n";
  }
  return text;
}

std::string platforms_said(const std::vector<std::string>& platforms) {
  std::string said;
  for (const std::string& platform : platforms) said += (said.empty() ? "" : ", ") + platform;
  return said;
}

}  // namespace login_check
