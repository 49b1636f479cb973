#include "course/class_list.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "outputs/sheet.h"
#include "sets/build_name.h"
#include "staff/filler.h"

namespace login_check {

std::string set_name_from(std::string_view name) {
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                   static_cast<utf8proc_ssize_t>(name.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE |
                                                  UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD));
  std::string plain = length < 0 ? lower_case(name)
                                 : std::string(reinterpret_cast<const char*>(mapped),
                                               static_cast<std::size_t>(length));
  std::free(mapped);
  std::string made;
  for (char c : plain) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      made += c;
    else if (!made.empty() && made.back() != '_')
      made += '_';
  }
  while (!made.empty() && made.back() == '_') made.pop_back();
  return made.empty() ? "student" : made;
}

// The roster and names file made from a platform's class list: one roster
// line a person (a set name and an identifier drawn, no password) and one
// names line a platform number.
void roster_from_sheet(const std::string& sheet, std::string& roster, std::string& names) {
  std::string text = read_file(sheet);
  if (std::optional<std::string> utf8 = utf8_of_utf16(text, sheet)) text = std::move(*utf8);
  const std::vector<SheetRecord> records = read_sheet_records(text, sheet);
  if (records.empty()) throw Error("option --from-sheet: " + sheet + ": empty");
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < records.front().cells.size(); ++c)
    column.emplace(records.front().cells[c].value, c);
  enum { kWorksheet, kCentre, kCanvas } kind;
  if (column.count(kSheetIdentifier) && column.count(kSheetFullName))
    kind = kWorksheet;
  else if (column.count(kCentreUsername))
    kind = kCentre;
  else if (column.count(kCanvasStudent) && column.count(kCanvasId))
    kind = kCanvas;
  else
    throw Error("option --from-sheet: " + sheet +
                ": expected a grading worksheet (Identifier, Full name), a grade centre's "
                "column (Username) or a Canvas gradebook export (Student, ID)");
  std::set<std::string> taken, ids;
  roster = "# Made from " + sheet + " by login_check init: name, student_id; the passwords\n" +
           "# are drawn by login_check sets. Keep this file private.\n";
  names = "# The platform's numbers for the students, a tab, the set's name.\n";
  for (std::size_t r = 1; r < records.size(); ++r) {
    auto cell = [&](const char* header) {
      auto at = column.find(header);
      return at != column.end() && at->second < records[r].cells.size()
                 ? records[r].cells[at->second].value
                 : std::string();
    };
    std::string number, person, own;
    if (kind == kWorksheet) {
      number = number_in(cell(kSheetIdentifier));
      person = cell(kSheetFullName);
    } else if (kind == kCentre) {
      own = cell(kCentreUsername);
      person = own;
    } else {
      person = cell(kCanvasStudent);
      number = cell(kCanvasId);
      // The Points Possible row, and Canvas's own test student.
      if (number.empty() || person == "Student, Test") continue;
      own = cell(kCanvasSisLogin);
    }
    if (person.empty() && number.empty()) continue;
    std::string name = !own.empty() && is_build_name(own) ? lower_case(own) : set_name_from(person);
    for (std::size_t n = 2;
         taken.count(name) || !is_build_name(name) || is_reserved_build_name(name); ++n)
      name = set_name_from(person) + "_" + std::to_string(n);
    taken.insert(name);
    std::string id;
    do {
      unsigned char bytes[8];
      secure_random_bytes(bytes, sizeof bytes);
      std::uint64_t value = 0;
      for (unsigned char b : bytes) value = value << 8 | b;
      char digits[16];
      std::snprintf(digits, sizeof digits, "%08llu",
                    static_cast<unsigned long long>(value % 100000000));
      id = digits;
    } while (id == "00000000" || !ids.insert(id).second);
    roster += name + "\t" + id + "\n";
    if (!number.empty()) names += number + "\t" + name + "\n";
  }
  if (taken.empty()) throw Error("option --from-sheet: " + sheet + ": no person in it");
}

}  // namespace login_check
