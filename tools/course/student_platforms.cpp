#include "course/student_platforms.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "sets/platforms_file.h"

namespace login_check {

namespace {

bool among(const std::vector<std::string>& platforms, std::string_view platform) {
  return std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
}

// The platforms of a student whose roster line names none.
std::vector<std::string> platforms_of_the_rest(const CourseFile& course) {
  if (course.default_platform.empty()) return course.platforms;
  return {course.default_platform};
}

}  // namespace

StudentPlatforms::StudentPlatforms(const CourseFile& course)
    : course_platforms_(course.platforms), default_(platforms_of_the_rest(course)) {
  std::error_code ec;
  if (!std::filesystem::exists(course.student_platforms, ec)) return;
  const std::string file = course.student_platforms.string();
  for (PlatformsLine& line : parse_platforms_file(read_file(file), file)) {
    for (const std::string& platform : line.platforms)
      if (!among(course_platforms_, platform))
        throw Error(printable(file) + ":" + std::to_string(line.line) + ": " + platform +
                    " is not a platform of the course (" + printable(course.file.string()) +
                    ": key 'platforms' gives " + platforms_said(course_platforms_) +
                    "); run login_check sets again");
    given_.emplace(std::move(line.name), std::move(line.platforms));
  }
}

bool StudentPlatforms::gets(const std::string& name, std::string_view platform) const {
  auto it = given_.find(name);
  return among(it == given_.end() ? default_ : it->second, platform);
}

std::vector<std::string> StudentPlatforms::of(const std::string& name) const {
  std::vector<std::string> platforms;
  for (const std::string& platform : course_platforms_)
    if (gets(name, platform)) platforms.push_back(platform);
  return platforms;
}

std::string student_platforms_text(const Roster& roster, const std::string& source,
                                   const CourseFile& course) {
  std::vector<PlatformsLine> lines;
  for (const RosterRow& row : roster.rows) {
    if (row.platform.empty()) continue;
    if (!among(course.platforms, row.platform))
      throw Error(printable(source) + ":" + std::to_string(row.line) + ": " + row.platform +
                  " is not a platform of the course (" + printable(course.file.string()) +
                  ": key 'platforms' gives " + platforms_said(course.platforms) +
                  "); add it there or change the line");
    lines.push_back({row.line, row.name, {row.platform}});
  }
  return platforms_file_text(lines);
}

}  // namespace login_check
