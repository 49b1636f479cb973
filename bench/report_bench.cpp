// The report of a large course in a browser: its size, and the time
// headless Chromium takes to load and draw it against an empty page in the
// same session, the two interleaved. A course of N rows (1,000 unless
// given) of every outcome, each with the runs, code table and strip a
// patched build's row has.
//   login_check_report_bench [N [KEEP]]   (KEEP: a path to keep the page at)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "measure.h"
#include "outputs/report.h"

namespace {

login_check::Course course_of(std::size_t rows) {
  login_check::Course course;
  course.students = rows;
  course.sources = {"sets", "answers.tsv", "submissions", {"delivery"}};
  for (std::size_t r = 0; r < rows; ++r) {
    auto outcome = static_cast<login_check::Outcome>(r % login_check::kOutcomeCount);
    std::string id = std::to_string(20240000 + r);
    login_check::Row row{"Student Number " + std::to_string(r),
                         id,
                         "does not log in",
                         "logs in with a wrong password",
                         outcome,
                         "handed in as Student Number " + std::to_string(r) +
                             "_1421736_assignsubmission_file_/crackme; own build; against the "
                             "build handed out: 1 byte differs: code (1, the first at 0xfee "
                             "(byte 2 of its instruction)); login_flow+0xbe: jne 0x1088 -> je "
                             "0x1088"};
    login_check::RowFacts facts;
    for (const char* what : {"with a wrong word", "with the student's typed answer (not shown)"})
      facts.runs.push_back({what, "abcdefghijklmnop",
                            "Application #2 RE (Tavrel Assignment 4, Task 4).\nPlease enter "
                            "password:Hi Student ID " +
                                id + "!\nYou successfully logged in!!!\n",
                            ""});
    facts.code.push_back({"login_flow+0xbe",
                          0xfee,
                          {{0x10ec, "test al, al", 2}, {0x10ee, "jne 0x1088", 6}},
                          {{0x10ec, "test al, al", 2}, {0x10ee, "je 0x1088", 6}}});
    facts.strip.size = 10720;
    facts.strip.code = {{0x1000, 0x15a3}};
    facts.strip.digest = {0x2010, 0x2024};
    facts.strip.greeting = {0x2100, 0x2120};
    facts.strip.changed = {{0xfef, 0xff0}};
    course.rows.push_back({std::move(row), r, {}, std::move(facts)});
  }
  course.summary = login_check::summarize(course);
  return course;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const char* chromium = std::getenv("LOGIN_CHECK_CHROMIUM");
  std::string browser = chromium && *chromium ? chromium : "/usr/bin/chromium";
  if (!std::filesystem::exists(browser)) {
    std::fprintf(stderr, "no chromium at %s (apt-get install chromium)\n", browser.c_str());
    return 77;
  }
  std::string dir = login_check::make_unique_folder("/tmp/login_check_report_bench_XXXXXX");
  if (dir.empty()) return 1;
  const std::string report = dir + "/report.html", empty = dir + "/empty.html";
  const std::string page = login_check::report_html(course_of(rows), "now");
  login_check::write_file_atomically(report, page);
  if (argc > 2) login_check::write_file_atomically(argv[2], page);
  login_check::write_file_atomically(empty, "<!DOCTYPE html><html><body></body></html>\n");
  // A screenshot lays the whole page out and draws what a laptop shows.
  auto draw = [&](const std::string& file, int round) {
    bench::Usage usage = bench::measure(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", browser, "--headless", "--no-sandbox",
         "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--window-size=1366,768", "--user-data-dir=" + dir + "/profile" + std::to_string(round),
         "--screenshot=" + dir + "/shot.png", "file://" + file});
    bench::must(usage, "chromium");
    return usage.wall;
  };
  draw(empty, 0);  // the first start of the browser pays for its caches
  std::vector<double> with_report, with_empty;
  for (int round = 1; round <= 5; ++round) {
    with_empty.push_back(draw(empty, round));
    with_report.push_back(draw(report, round));
  }
  std::filesystem::remove_all(dir);
  double r = bench::median(with_report), e = bench::median(with_empty);
  std::printf("report of %zu rows: %.1f MiB\n", rows, static_cast<double>(page.size()) / (1 << 20));
  std::printf("chromium, report: %.2f s; empty page: %.2f s (medians of 5, interleaved)\n", r, e);
  std::printf("report - empty: %.2f s (goal: at most 1 s): %s\n", r - e,
              r - e <= 1.0 ? "met" : "missed");
}
