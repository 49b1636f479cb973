#include "outputs/feedback_zip.h"

#include <map>
#include <vector>

#include "base/bytes.h"
#include "handout/handout_zip.h"
#include "outputs/report.h"

namespace login_check {

std::string feedback_zip(const Course& course, const std::string& path,
                         std::vector<std::string>* notes) {
  std::map<std::string, std::string> pages;  // by entry name
  for (const CourseRow& row : course.rows) {
    if (!course.is_students(row)) continue;
    auto folder = course.platform_folders.find(row.order);
    if (folder == course.platform_folders.end()) continue;
    // The name is the download's, which its student may have shaped.
    const std::string safe = zip_safe_part(folder->second);
    if (safe != folder->second && notes)
      notes->push_back(printable(folder->second) +
                       ": a folder's name a zip cannot hold as it is; its page is in " +
                       printable(safe));
    pages.emplace(safe + "/feedback.html", feedback_page(row.row, row.facts, row.platforms));
  }
  std::vector<ZipEntry> entries;
  for (const auto& [name, page] : pages) entries.push_back({name, page, 0644});
  return zip_archive(entries, path);
}

}  // namespace login_check
