// Each student's feedback page in the zip a platform takes back as
// per-student feedback files.
#pragma once

#include <string>
#include <vector>

#include "grading/course.h"

namespace login_check {

// The platform's feedback-files zip of `course`: for each student whose
// files came from a bulk download's folder (Course::platform_folders),
// their feedback_page() as feedback.html in a folder named as the download
// names theirs, in name order, with fixed times. `path` names the archive
// in an error. A folder's name that a zip entry cannot hold as it is (a
// backslash, a control byte, a leading "..") is made safe
// (zip_safe_part()), and said in `notes`, one line each, escaped.
std::string feedback_zip(const Course& course, const std::string& path,
                         std::vector<std::string>* notes = nullptr);

}  // namespace login_check
