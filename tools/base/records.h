// Tab-separated records, one a line: the form of the roster, the sets'
// lists and the grader's part files. One codec for all, so that a tab or a
// line end inside a field is handled the same everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace login_check {

// The fields of one line (without its line end), split at every tab, as
// views into `line`: for files whose fields hold no tab.
std::vector<std::string_view> split_tabs(std::string_view line);

// A field that may hold anything: a backslash, tab, line feed or carriage
// return written as \\, \t, \n or \r; and back.
std::string field_escaped(std::string_view field);
std::string field_unescaped(std::string_view field);

// A record of such fields, each escaped, joined by tabs and ended by a
// line feed; and the fields of one line of them (without its line end).
std::string escaped_record(const std::vector<std::string>& fields);
std::vector<std::string> unescaped_fields(std::string_view line);

}  // namespace login_check
