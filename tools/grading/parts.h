// A course graded in parts (--shard K/N), on as many machines as a batch
// system gives, and joined again (--merge): each part's result is written
// in a versioned text form that keeps every row as the table has it, with
// its place in the course, and what tells the parts of one grading apart
// from another's.
//
// The form, version 5: UTF-8 text, one record a line, fields separated by
// tabs, and in every field a backslash, tab, line feed or carriage return
// written as \\, \t, \n or \r (escaped_record):
//   login_check_grade part <TAB> 4
//   course <TAB> the SHA-1 of the sets, in hex (their names and values)
//   part <TAB> K <TAB> N
//   students <TAB> how many the course has
//   columns <TAB> answers or - <TAB> submissions or -
//   memory <TAB> how the sandbox's memory was capped, or nothing
//   sources <TAB> sets <TAB> answers <TAB> submissions <TAB> deliveries...
//                (as this part was given them; empty where none)
//   platform <TAB> number <TAB> student's place <TAB> folder
//                (one for each bulk download folder a student's files came
//                from, in the order found: Course::platform_seen)
//   alias <TAB> name <TAB> student's place   (one for each name --names
//                gives a student)
//   header <TAB> the table's column names
//   row <TAB> its place in the course <TAB> its cells   (one a row)
//   run, code, before, after, added, strip, code-range, changed
//                what the report shows of the row above beyond its cells,
//                as facts_records() (facts.h) writes them
//   end <TAB> how many rows
// Version 1 had no facts; version 2's strip did not count the changed
// places past those it keeps; version 3 held a row's facts escaped once
// more inside one field of a facts record; version 4 had no platform or
// alias records, so that its merge could fill no grading sheet.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "grading/course.h"
#include "inspect/blocks.h"

namespace login_check {

inline constexpr int kPartFormVersion = 5;

// What --merge reads at most, so that its memory and its page follow
// these and not what a part holds: a part, all parts together, and a
// record (a row with its cells, or one of its facts, which
// add_facts_record() counts). A grading's own parts are far below: a run
// keeps 4 KiB of each stream.
struct PartLimits {
  std::size_t part, all, record;
};
inline constexpr PartLimits kPartLimits = {std::size_t{256} << 20, std::size_t{1} << 30,
                                           std::size_t{1} << 20};

// Whose course a part is: the SHA-1 of the sets' names and values, the same
// for a copy of the sets folder on another machine.
std::string course_fingerprint(const std::vector<NamedSet>& sets);

// The part form of `course`, graded as part `part` of the course whose
// sets are `sets`, with or without answers and submissions.
std::string write_part(const Course& course, const std::vector<NamedSet>& sets,
                       const CoursePart& part, bool answers, bool submissions);

// The course from its parts, in the order of the course, as one grading of
// it all gives. Throws Error naming the part at fault when one is not in
// the form, of another version or another course, doubled, cut short, or
// when one is missing; nothing is joined then.
Course merge_parts(const std::vector<std::string>& paths);

// The same from parts already read: each a name for messages and its
// text. Every record's fields are counted against the form before any is
// used, so that any text is merged or refused by name.
Course merge_part_texts(const std::vector<std::pair<std::string, std::string>>& texts);

// "K/N" as a part: 1 <= K <= N <= 10000. Throws Error naming --shard.
CoursePart parse_shard(const std::string& text);

}  // namespace login_check
