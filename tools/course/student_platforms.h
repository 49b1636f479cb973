// Each student's platforms, as `login_check sets` writes them into the
// course folder from the roster (sets/platforms_file.h): build, verify,
// pack, handout, status and grade read them. A student the file does not
// name is given the course's default platform, else every platform of the
// course, as the course file says when it is read.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "course/course_file.h"
#include "staff/roster.h"

namespace login_check {

class StudentPlatforms {
 public:
  // Reads the course's file, where there is one. Throws Error naming the
  // file and line of a bad line, or of a platform the course has not.
  explicit StudentPlatforms(const CourseFile& course);

  // Whether `name` is given builds for `platform`.
  bool gets(const std::string& name, std::string_view platform) const;
  // The platforms `name` is given builds for, in the course's order.
  std::vector<std::string> of(const std::string& name) const;
  // Those of a student the file does not name.
  const std::vector<std::string>& of_the_rest() const { return default_; }

 private:
  std::vector<std::string> course_platforms_;
  std::vector<std::string> default_;  // of a student the file does not name
  std::map<std::string, std::vector<std::string>, std::less<>> given_;
};

// The file's text for `roster` (read from `source`): each student whose
// line names a platform, with it; the others are left to the course file,
// read when the file is, so that a change of its platforms holds at once.
// Throws Error naming the roster's line of a platform the course has not.
std::string student_platforms_text(const Roster& roster, const std::string& source,
                                   const CourseFile& course);

}  // namespace login_check
