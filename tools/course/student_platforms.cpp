#include "course/student_platforms.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/records.h"
#include "sets/params.h"

namespace login_check {

namespace {

constexpr char kHeader[] =
    "# Each student's platform, from the roster's platform column; written by\n"
    "# login_check sets. A student named here is given builds for that platform\n"
    "# alone; every other student, for each platform of the course.\n";

bool among(const std::vector<std::string>& platforms, std::string_view platform) {
  return std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
}

std::string platforms_list(const std::vector<std::string>& platforms) {
  std::string list;
  for (const std::string& platform : platforms) list += (list.empty() ? "" : ", ") + platform;
  return list;
}

}  // namespace

StudentPlatforms::StudentPlatforms(const CourseFile& course) : course_platforms_(course.platforms) {
  std::error_code ec;
  if (!std::filesystem::exists(course.student_platforms, ec)) return;
  const std::string file = course.student_platforms.string();
  const std::string content = read_file(file);
  std::string_view text = content;
  for (std::size_t line = 1; !text.empty(); ++line) {
    const std::string_view row = take_line(text);
    if (is_blank(row) || row.front() == '#') continue;
    const std::vector<std::string_view> fields = split_tabs(row);
    const std::string at = printable(file) + ":" + std::to_string(line) + ": ";
    if (fields.size() != 2 || !is_build_name(fields[0]) || !platform_named(fields[1]))
      throw Error(at +
                  "expected a student's name, a tab and linux or windows; run login_check "
                  "sets to write the file again");
    if (!among(course_platforms_, fields[1]))
      throw Error(at + std::string(fields[1]) + " is not a platform of the course (" +
                  printable(course.file.string()) + ": key 'platforms' gives " +
                  platforms_list(course_platforms_) + "); run login_check sets again");
    one_.emplace(std::string(fields[0]), std::string(fields[1]));
  }
}

bool StudentPlatforms::gets(const std::string& name, std::string_view platform) const {
  auto it = one_.find(name);
  return it == one_.end() ? among(course_platforms_, platform) : it->second == platform;
}

std::vector<std::string> StudentPlatforms::of(const std::string& name) const {
  std::vector<std::string> platforms;
  for (const std::string& platform : course_platforms_)
    if (gets(name, platform)) platforms.push_back(platform);
  return platforms;
}

bool StudentPlatforms::any_one() const { return course_platforms_.size() > 1 && !one_.empty(); }

std::string student_platforms_text(const Roster& roster, const std::string& source,
                                   const CourseFile& course) {
  std::string text;
  for (const RosterRow& row : roster.rows) {
    if (row.platform.empty()) continue;
    if (!among(course.platforms, row.platform))
      throw Error(printable(source) + ":" + std::to_string(row.line) + ": " + row.platform +
                  " is not a platform of the course (" + printable(course.file.string()) +
                  ": key 'platforms' gives " + platforms_list(course.platforms) +
                  "); add it there or change the line");
    text += row.name + "\t" + row.platform + "\n";
  }
  return text.empty() ? text : kHeader + text;
}

}  // namespace login_check
