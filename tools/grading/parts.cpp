#include "grading/parts.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/records.h"
#include "staff/sha1.h"

namespace login_check {

namespace {

constexpr char kMagic[] = "login_check_grade part";

// A count or a place of the form: decimal digits, at most nine of them.
std::optional<std::size_t> number(const std::string& text) {
  // The length is checked before the conversion, so a value is at most 999999999 and fits
  // std::size_t even where that has 32 bits.
  auto value = text.size() <= 9 ? decimal_number(text) : std::nullopt;
  return value ? std::optional<std::size_t>(static_cast<std::size_t>(*value)) : std::nullopt;
}

// One part as read, with what must agree across the parts.
struct Part {
  std::string path;
  std::string course, columns, memory;
  std::size_t index = 0, count = 0, students = 0;
  std::vector<std::string> header;
  std::vector<CourseRow> rows;
  Course::Sources sources;
  std::vector<Course::PlatformFolder> platform_seen;
  Aliases aliases;
};

// A part's failure, named by its file: nothing of any part is merged.
Error part_error(const std::string& path, const std::string& what) {
  return Error(printable(path) + ": " + what + "; nothing was merged");
}

// The records of a part, each line's fields, checked for their lengths
// and the form's first line.
std::vector<std::vector<std::string>> part_records(const std::string& path, std::string_view text) {
  if (text.size() > kPartLimits.part)
    throw part_error(
        path, "larger than a part may be (" + std::to_string(kPartLimits.part >> 20) + " MiB)");
  std::vector<std::vector<std::string>> records;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) throw part_error(path, "cut short (its last line has no end)");
    std::string_view line = text.substr(at, end - at);
    if (line.size() > kPartLimits.record) {
      throw part_error(path, "line " + std::to_string(records.size() + 1) +
                                 ": longer than a record may be (" +
                                 std::to_string(kPartLimits.record >> 10) + " KiB)");
    }
    records.push_back(unescaped_fields(line));
    at = end + 1;
    if (records.size() % 4096 == 0) throw_if_interrupted();
  }
  if (records.empty() || records[0].size() != 2 || records[0][0] != kMagic)
    throw part_error(path, "not a part written by login_check_grade --shard");
  if (records[0][1] != std::to_string(kPartFormVersion)) {
    throw part_error(path, "a part of version " + printable(records[0][1]) +
                               " of the form; this grader reads version " +
                               std::to_string(kPartFormVersion));
  }
  return records;
}

// Adds one record to `part`; for the end record, the number of rows it
// says the part has. Throws the reason, without the file's name, for a
// record that is not of the form.
std::optional<std::size_t> add_record(Part& part, const std::vector<std::string>& f) {
  const std::string& kind = f[0];
  if (kind == "course" && f.size() == 2) {
    part.course = f[1];
  } else if (kind == "part" && f.size() == 3 && number(f[1]) && number(f[2])) {
    part.index = *number(f[1]);
    part.count = *number(f[2]);
  } else if (kind == "students" && f.size() == 2 && number(f[1])) {
    part.students = *number(f[1]);
  } else if (kind == "columns" && f.size() == 3) {
    part.columns = f[1] + "\t" + f[2];
  } else if (kind == "sources" && f.size() >= 4) {
    part.sources = {f[1], f[2], f[3], std::vector<std::string>(f.begin() + 4, f.end())};
  } else if (kind == "memory" && f.size() == 2) {
    part.memory = f[1];
  } else if (kind == "platform" && f.size() == 4 && number(f[2])) {
    part.platform_seen.push_back({f[1], *number(f[2]), f[3]});
  } else if (kind == "alias" && f.size() == 3 && number(f[2])) {
    part.aliases.emplace_back(f[1], *number(f[2]));
  } else if (kind == "header") {
    // The table's own columns, which the report and the summary read by
    // place: a part with others is not this grader's.
    part.header.assign(f.begin() + 1, f.end());
    if (part.header != table_header()) throw Error("not the columns of this grader's table");
  } else if (kind == "row" && !part.header.empty() && f.size() == 2 + part.header.size() &&
             number(f[1])) {
    std::optional<Row> row = row_of({f.begin() + 2, f.end()});
    if (!row) throw Error("an outcome this grader does not know");
    part.rows.push_back({std::move(*row), *number(f[1]), {}, {}});
  } else if (is_facts_record(kind) && !part.rows.empty()) {
    add_facts_record(part.rows.back().facts, f);
  } else if (kind == "end" && f.size() == 2 && number(f[1])) {
    return *number(f[1]);
  } else {
    throw Error("not a record of the form");
  }
  return std::nullopt;
}

Part read_part(const std::string& path, std::string_view text) {
  Part part;
  part.path = path;
  const std::vector<std::vector<std::string>> records = part_records(path, text);
  bool ended = false;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const std::string line = "line " + std::to_string(r + 1);
    if (ended) throw part_error(path, line + ": more after its end");
    std::optional<std::size_t> rows;
    try {
      rows = add_record(part, records[r]);
    } catch (const Error& e) {
      throw part_error(path, line + ": " + e.what());
    }
    if (rows && *rows != part.rows.size()) throw part_error(path, "cut short (rows are missing)");
    ended = rows.has_value();
  }
  if (!ended) throw part_error(path, "cut short (no end record)");
  if (part.course.empty() || part.count == 0 || part.index == 0 || part.index > part.count ||
      part.header.empty())
    throw part_error(path, "not a whole part (no course, part or header record)");
  return part;
}

}  // namespace

// The order of `sets` counts: the same sets in another order give another fingerprint. That is
// needed, as places in the course are positions in this list.
std::string course_fingerprint(const std::vector<NamedSet>& sets) {
  std::string all;
  for (const NamedSet& named : sets) {
    const ParamSet& set = named.set;
    all += named.name + "\t" + set.student_id + "\t" + to_hex(set.digest) + "\t" +
           set.leading_filler + "\t" + set.trailing_filler + "\n";
  }
  return to_hex(sha1_of(all));
}

std::string write_part(const Course& course, const std::vector<NamedSet>& sets,
                       const CoursePart& part, bool answers, bool submissions) {
  std::string text = escaped_record({kMagic, std::to_string(kPartFormVersion)});
  text += escaped_record({"course", course_fingerprint(sets)});
  text += escaped_record({"part", std::to_string(part.index + 1), std::to_string(part.count)});
  text += escaped_record({"students", std::to_string(course.students)});
  text += escaped_record({"columns", answers ? "answers" : "-", submissions ? "submissions" : "-"});
  text += escaped_record({"memory", course.memory_cap});
  std::vector<std::string> sources = {"sources", course.sources.sets, course.sources.answers,
                                      course.sources.submissions};
  sources.insert(sources.end(), course.sources.deliveries.begin(), course.sources.deliveries.end());
  text += escaped_record(sources);
  for (const Course::PlatformFolder& seen : course.platform_seen)
    text += escaped_record({"platform", seen.number, std::to_string(seen.student), seen.folder});
  for (const auto& [name, student] : course.aliases)
    text += escaped_record({"alias", name, std::to_string(student)});
  std::vector<std::string> header = {"header"};
  header.insert(header.end(), table_header().begin(), table_header().end());
  text += escaped_record(header);
  for (const CourseRow& row : course.rows) {
    std::vector<std::string> record = {"row", std::to_string(row.order)};
    std::vector<std::string> cells = cells_of(row.row);
    record.insert(record.end(), cells.begin(), cells.end());
    text += escaped_record(record);
    for (const auto& fields : facts_records(row.facts)) text += escaped_record(fields);
  }
  text += escaped_record({"end", std::to_string(course.rows.size())});
  return text;
}

Course merge_parts(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t total = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    // On failure file_size() returns the largest value of its type, so `ec` is tested before the
    // size is compared. A file whose size cannot be had goes on to read_file().
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Refused before it is read: a part's size is known from its folder.
    if (!ec && size > kPartLimits.part) {
      throw Error(printable(path) + ": larger than a part may be (" +
                  std::to_string(kPartLimits.part >> 20) + " MiB); nothing was merged");
    }
    texts.emplace_back(path, read_file(path));
    // Counted after the reading, so the last part read may take the texts held in memory past the
    // limit before they are refused.
    total += texts.back().second.size();
    if (total > kPartLimits.all) {
      throw Error(printable(path) + ": the parts together are larger than a course may be (" +
                  std::to_string(kPartLimits.all >> 20) + " MiB); nothing was merged");
    }
  }
  return merge_part_texts(texts);
}

namespace {

// The parts by their index, each of one grading of one course, every part
// there once.
std::map<std::size_t, const Part*> parts_by_index(const std::vector<Part>& parts) {
  const Part& first = parts.front();
  std::map<std::size_t, const Part*> by_index;
  for (const Part& part : parts) {
    if (part.course != first.course || part.students != first.students ||
        part.header != first.header) {
      throw Error(printable(part.path) + ": a part of another course or set folder than " +
                  printable(first.path) + "; nothing was merged");
    }
    if (part.count != first.count || part.columns != first.columns) {
      throw Error(printable(part.path) + ": a part of another grading than " +
                  printable(first.path) + " (" + std::to_string(part.count) + " parts, not " +
                  std::to_string(first.count) + ", or other columns); nothing was merged");
    }
    auto [at, fresh] = by_index.emplace(part.index, &part);
    if (!fresh) {
      throw Error(printable(part.path) + " and " + printable(at->second->path) + " are both part " +
                  std::to_string(part.index) + " of " + std::to_string(part.count) +
                  "; nothing was merged");
    }
  }
  for (std::size_t k = 1; k <= first.count; ++k) {
    if (!by_index.count(k)) {
      throw Error("option --merge: part " + std::to_string(k) + " of " +
                  std::to_string(first.count) + " is missing; nothing was merged");
    }
  }
  return by_index;
}

// Every part's rows in the order of the course, each student's once.
void join_rows(std::vector<Part>& parts, Course& course) {
  for (Part& part : parts)
    for (CourseRow& row : part.rows) course.rows.push_back(std::move(row));
  std::stable_sort(course.rows.begin(), course.rows.end(),
                   [](const CourseRow& a, const CourseRow& b) { return a.order < b.order; });
  for (std::size_t r = 1; r < course.rows.size(); ++r) {
    if (course.rows[r - 1].order == course.rows[r].order && course.is_students(course.rows[r]))
      throw Error("option --merge: two parts hold the row of one student; nothing was merged");
  }
}

// What places a row of the platform's grading sheet, as one grading of
// the whole course would have it: the folders in part order (a student's
// are all in the part that holds them, in the order found), and the names
// of the sets, from the students' rows, with the aliases.
void join_placing(const std::map<std::size_t, const Part*>& by_index, const Part& first,
                  Course& course) {
  for (const auto& [index, part] : by_index) {
    for (const Course::PlatformFolder& seen : part->platform_seen) {
      if (seen.student >= course.students)
        throw Error(printable(part->path) + ": a folder of a student the course has not; " +
                    "nothing was merged");
      course.platform_seen.push_back(seen);
    }
  }
  place_platform_folders(course);
  course.aliases = first.aliases;
  std::vector<NamedSet> sets(course.students);
  for (const CourseRow& row : course.rows) {
    if (!course.is_students(row)) continue;
    sets[row.order].name = row.row.name;
    sets[row.order].set.student_id = row.row.student_id;
  }
  for (const auto& [alias, student] : course.aliases)
    if (student >= course.students)
      throw Error(printable(first.path) + ": a name for a student the course has not; " +
                  "nothing was merged");
  course.names = std::make_shared<const StudentNames>(sets, course.aliases);
}

}  // namespace

Course merge_part_texts(const std::vector<std::pair<std::string, std::string>>& texts) {
  if (texts.empty()) throw Error("option --merge: expected the parts to merge");
  std::vector<Part> parts;
  for (const auto& [path, text] : texts) parts.push_back(read_part(path, text));
  const std::map<std::size_t, const Part*> by_index = parts_by_index(parts);
  const Part& first = parts.front();
  Course course;
  course.students = first.students;
  course.memory_cap = first.memory;
  // Each part may have read its own copy: the first part's names stand.
  course.sources = first.sources;
  join_rows(parts, course);
  join_placing(by_index, first, course);
  course.summary = summarize(course);
  return course;
}

// "3/8" gives index 2 and count 8. Without a slash both numbers stay empty and the text is
// refused; N needs no lower bound of its own, since 1 <= K <= N.
CoursePart parse_shard(const std::string& text) {
  std::size_t slash = text.find('/');
  auto k = slash == std::string::npos ? std::nullopt : number(text.substr(0, slash));
  auto n = slash == std::string::npos ? std::nullopt : number(text.substr(slash + 1));
  if (!k || !n || *k < 1 || *k > *n || *n > 10000) {
    throw Error("option --shard: expected K/N, the K-th of N parts (1 <= K <= N <= 10000), got '" +
                printable(text) + "'");
  }
  return CoursePart{*k - 1, *n};
}

}  // namespace login_check
