#include "outputs/points.h"

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "sets/params.h"

namespace login_check {

namespace {

// A whole number of at most six digits, or one with one or two decimals
// after a point: what a grade book takes, with nothing to round.
bool is_points(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.size() > 6 || !decimal_number(whole)) return false;
  if (point == std::string_view::npos) return true;
  const std::string_view part = text.substr(point + 1);
  return part.size() <= 2 && decimal_number(part);
}

}  // namespace

Points read_points(const std::string& path) {
  std::string text = read_file(path);
  if (std::optional<std::string> utf8 = utf8_of_utf16(text, path)) text = std::move(*utf8);
  std::string_view rest = text;
  skip_byte_order_mark(rest);
  Points points;
  bool given[kOutcomeCount] = {};
  for (std::size_t line_number = 1; !rest.empty(); ++line_number) {
    std::string_view line = take_line(rest);
    if (is_blank(line) || line.front() == '#') continue;
    auto fail = [&](const std::string& what) {
      return Error(printable(path) + ":" + std::to_string(line_number) + ": " + what);
    };
    std::vector<std::string_view> fields = split_tabs(line);
    if (fields.size() > 2) throw fail("expected an outcome, a tab and its points, no more");
    std::optional<Outcome> outcome = outcome_named(fields[0]);
    if (!outcome) {
      std::string names;
      for (const OutcomeLook& look : kOutcomes)
        names += std::string(names.empty() ? "" : ", ") + "'" + look.name + "'";
      throw fail("'" + printable(fields[0]) + "' is not an outcome; expected one of " + names);
    }
    if (given[index_of(*outcome)]) throw fail("'" + printable(fields[0]) + "' is given twice");
    given[index_of(*outcome)] = true;
    std::string_view value = fields.size() == 2 ? fields[1] : std::string_view();
    if (value.empty()) continue;  // left for a person
    if (!is_points(value))
      throw fail("points '" + printable(value) +
                 "': expected a whole number, or one with at most two decimals (4.5)");
    points.of[index_of(*outcome)] = std::string(value);
  }
  return points;
}

void apply_points(Course& course, const Points& points) {
  course.points_given = true;
  std::size_t without = 0;
  for (CourseRow& row : course.rows) {
    const std::optional<std::string>& given = points.of[index_of(row.row.outcome)];
    row.points = given.value_or(std::string());
    without += !given;
  }
  course.summary += "; " + std::to_string(without) + " row(s) without points";
}

}  // namespace login_check
