#include "grading/feedback.h"

#include <map>
#include <vector>

#include "base/bytes.h"
#include "grading/disassembly.h"
#include "grading/report.h"
#include "handout/handout_zip.h"

namespace login_check {

std::string feedback_for(const Row& row, const RowFacts& facts) {
  std::string text = std::string(name_of(row.outcome)) + ": " +
                     kOutcomes[index_of(row.outcome)].to_the_student + ".";
  if (tells_own_changes(row) && !facts.code.empty())
    text += " Changed code: " + short_form(facts.code) + ".";
  return printable(text);
}

bool tells_own_changes(const Row& row) {
  return row.outcome == Outcome::kSolvedByPatch || row.outcome == Outcome::kChangedNoLogin;
}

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
