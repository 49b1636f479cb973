// A course's roster made from a platform's class list (its grading
// worksheet, a grade centre's column, a Canvas gradebook export), so that
// nobody retypes it.
#pragma once

#include <string>
#include <string_view>

namespace login_check {

// A set name made from a person's name as a platform writes it: letters
// and digits, accents taken off, small letters, words joined by "_"
// ("Zoë Ångström" is zoe_angstrom); "student" where nothing is left.
std::string set_name_from(std::string_view name);

// The roster's text (a line a person: a set name made from their name, or
// their username or Canvas login where it can be one; an identifier drawn
// apart; no password) and the names file's (a line a platform number: the
// number, a tab, the set's name) from the class list `sheet`. Throws Error
// naming the sheet for one of no known kind, or of no person.
void roster_from_sheet(const std::string& sheet, std::string& roster, std::string& names);

}  // namespace login_check
