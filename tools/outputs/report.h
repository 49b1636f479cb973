// The grading of a course as one self-contained page: the course at a
// glance (a chart of the outcomes, drawn in the page), the table of every
// student with the outcome to filter by, and a section per row with what
// was handed in, its runs and its changes, the changed code disassembled
// side by side. Nothing outside the page is loaded and the page has no
// script: its Content-Security-Policy allows neither, and everything that
// came from a hand-back is escaped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "grading/course.h"

namespace login_check {

// `graded` says when, as the grader's clock said it; the rest of the
// heading is the course's sources.
std::string report_html(const Course& course, const std::string& graded);
// The same page, put a piece at a time (a megabyte or so), for a page
// written as it is made.
void make_report_html(const Course& course, const std::string& graded,
                      const std::function<void(std::string_view)>& put);

// The page a student is given of their own row, in the report's form: what
// feedback_for() says, and only where tells_own_changes() holds, where the
// changes lie and the changed code side by side. Nothing else of the row.
std::string feedback_page(const Row& row, const RowFacts& facts, std::string_view platforms = {});

// Writes the page to `path`, which must not exist: an existing file is
// never replaced. Throws Error naming `path`, with nothing left behind.
void write_report(const Course& course, const std::string& graded, const std::string& path);

// `text` for HTML: &, <, >, " and ' as entities; letters beyond ASCII as
// printable() keeps them; every other byte as \xNN. Where `lines`, line
// feeds are kept, and a carriage return before one is taken as part of the
// line end, as a Windows program writes it.
std::string html_escaped(std::string_view text, bool lines = false);

}  // namespace login_check
