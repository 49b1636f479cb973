#include "outputs/feedback_zip.h"

#include <map>
#include <vector>

#include "handout/handout_zip.h"
#include "outputs/report.h"

namespace login_check {

std::string feedback_zip(const Course& course, const std::string& path) {
  std::map<std::string, std::string> pages;  // by entry name
  for (std::size_t r = 0; r < course.rows.size() && r < course.facts.size(); ++r) {
    if (course.order[r] >= course.students) continue;
    auto folder = course.platform_folders.find(course.order[r]);
    if (folder == course.platform_folders.end()) continue;
    pages.emplace(folder->second + "/feedback.html",
                  feedback_page(course.rows[r], course.facts[r]));
  }
  std::vector<ZipEntry> entries;
  for (const auto& [name, page] : pages) entries.push_back({name, page, 0644});
  return zip_archive(entries, path);
}

}  // namespace login_check
