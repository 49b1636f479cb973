// The report of a small course as a real browser (headless Chromium) shows
// it: every student's row and section, hostile names and output as text
// with no element made from them, and no request made by the page.
//
// With LOGIN_CHECK_KEEP_REPORT=FILE the report is also copied to FILE, for
// tools/report-screenshot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "outputs/report.h"
#include "support/branch.h"
#include "support/fixtures.h"
#include "support/grading.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/sets.h"

namespace {

namespace fs = std::filesystem;
using test::kSets;

constexpr char kHostileFileName[] = "<img src=x onerror=alert(1)>.exe";
// Would load from this machine if it ever became markup.
constexpr char kHostileRunOutput[] =
    "</pre><script>alert(2)</script><img src=\"http://127.0.0.1:9/leak.png\">";

std::string chromium() {
  if (const char* given = std::getenv("LOGIN_CHECK_CHROMIUM"); given && *given) return given;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

class ReportInBrowser : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    browser_ = chromium();
    if (browser_.empty()) GTEST_SKIP() << "no chromium here (apt-get install chromium)";
    chmod(dir_.c_str(), 0711);
    test::lay_out_course(dir_, test::kSetNames);
    for (const char* folder : {"symbols", "symbols/delivery"}) fs::create_directory(path(folder));
    write("symbols/delivery/t_plain.symbols", test::PlainBuild::get().symbols);
  }

  // The browser's view of `page`: the DOM after loading it, and whether
  // the page itself asked for anything (the browser's own requests, made
  // on no page's behalf, do not count).
  struct Loaded {
    std::string dom;
    bool page_requested = false;
  };
  Loaded load(const std::string& page, const std::string& name) {
    std::string net_log = path(name + ".netlog.json");
    test::RunResult result = dump_dom(page, name + ".profile", {"--log-net-log=" + net_log});
    std::string log = test::read_file(net_log);
    // A request of the page's has the page's origin (null for a file) as
    // its initiator.
    return {result.out, std::regex_search(log, std::regex("\"initiator\":\"(null|file:)"))};
  }

  // Headless Chromium's DOM of `page` once loaded, with a profile of its
  // own in the scratch folder and `extra` flags; no updates or background
  // requests of the browser's own.
  test::RunResult dump_dom(const std::string& page, const std::string& profile,
                           const std::vector<std::string>& extra) {
    test::RunOptions options;
    options.args = {"--headless",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--no-first-run",
                    "--user-data-dir=" + path(profile)};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.insert(options.args.end(), {"--dump-dom", "file://" + page});
    options.timeout = std::chrono::seconds(180);
    test::RunResult result = test::run(browser_, "", options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
  }

  std::string browser_;
};

// A student's feedback page, as the browser of the student shows it: what
// the comment says and the code they changed, as text, and nothing loaded.
TEST_F(ReportInBrowser, AFeedbackPageShowsTheChangedCodeAsTextAndLoadsNothing) {
  login_check::Row row{"t_plain",  "20240001", "", "t_plain", login_check::Outcome::kSolvedByPatch,
                       "own build"};
  login_check::RowFacts facts;
  facts.code.push_back({std::string("login_flow+0x2f ") + kHostileRunOutput,
                        0x10,
                        {{0x1010, "je 0x1040", 2}},
                        {{0x1010, kHostileRunOutput, 2}}});
  const std::string page = write("feedback.html", login_check::feedback_page(row, facts));
  Loaded loaded = load(page, "feedback");
  EXPECT_FALSE(loaded.page_requested) << "the feedback page made a request";
  EXPECT_EQ(loaded.dom.find("<script>alert"), std::string::npos) << loaded.dom;
  EXPECT_NE(loaded.dom.find("solved by a patch"), std::string::npos) << loaded.dom;
  EXPECT_NE(loaded.dom.find("<td class=\"gone\">je 0x1040</td>"), std::string::npos) << loaded.dom;
  EXPECT_NE(loaded.dom.find("&lt;/pre&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos)
      << loaded.dom;
}

TEST_F(ReportInBrowser, ShowsEveryRowWithHostileTextAsTextAndLoadsNothing) {
  // The net log tells a page's requests apart: a page that loads an image
  // from this machine is seen doing so.
  std::string control = write("control.html",
                              "<!DOCTYPE html><html><body><img "
                              "src=\"http://127.0.0.1:9/x.png\"></body></html>");
  ASSERT_TRUE(load(control, "control").page_requested) << "the net log shows no page request";

  // A patch that logs in, a student's hostile file, an unchanged build, a
  // student with nothing, and a hostile folder in no one's name.
  const auto& plain = test::PlainBuild::get();
  fs::create_directories(path("subs/t_plain"));
  write("subs/t_plain/t_plain", plain.flipped(), 0755);
  fs::create_directories(path("subs/t_bytes"));
  write(std::string("subs/t_bytes/") + kHostileFileName,
        std::string("#!/bin/sh\nprintf '%s\\n' '") + kHostileRunOutput + "'\n", 0755);
  fs::create_directories(path("subs/t_nul"));
  fs::copy_file(test::test_build("t_nul"), path("subs/t_nul/t_nul"));
  fs::create_directories(path("subs/<svg onload=alert(3)>"));
  write("subs/<svg onload=alert(3)>/notes.txt", "<b>not a program</b>");
  std::string report = path("report.html");
  // Graded from the course's folder, as staff grade, so that the page
  // names the course's folders and no test's (the README's picture is
  // made from this page).
  test::RunOptions options;
  options.args = {"--chdir=" + dir_, test::tool("login_check_grade"),
                  "--sets",          "sets",
                  "--submissions",   "subs",
                  "--delivery",      "delivery",
                  "--html",          "report.html"};
  options.timeout = std::chrono::seconds(180);
  test::RunResult graded = test::run("/usr/bin/env", "", options);
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  if (const char* keep = std::getenv("LOGIN_CHECK_KEEP_REPORT"); keep && *keep)
    fs::copy_file(report, keep, fs::copy_options::overwrite_existing);

  Loaded page = load(report, "report");
  EXPECT_FALSE(page.page_requested) << "the report made a request";
  // No path of the grading machine: not the test's folder, not a cgroup's.
  for (const char* machine : {"/tmp/", "/sys/fs/cgroup"})
    EXPECT_EQ(page.dom.find(machine), std::string::npos) << machine;
  // Every row of the table, linked to its section.
  std::size_t rows = 0;
  for (std::size_t r = 0; page.dom.find("id=\"r" + std::to_string(r) + "\"") != std::string::npos;
       ++r) {
    EXPECT_NE(page.dom.find("href=\"#r" + std::to_string(r) + "\""), std::string::npos) << r;
    ++rows;
  }
  EXPECT_EQ(rows, kSets.size() + 1);
  for (const auto& set : kSets)
    EXPECT_NE(page.dom.find(">" + set.name + "</a>"), std::string::npos) << set.name;
  // The patch, disassembled.
  EXPECT_NE(page.dom.find("login_flow+0x"), std::string::npos);
  // Hostile names and output are text: no element but the page's own.
  for (const char* tag : {"<img", "<script", "<svg onload"})
    EXPECT_EQ(page.dom.find(tag), std::string::npos) << tag;
  EXPECT_NE(page.dom.find("&lt;img src=x onerror=alert(1)&gt;.exe"), std::string::npos);
  EXPECT_NE(page.dom.find("&lt;/pre&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.dom.find("&lt;svg onload=alert(3)&gt;"), std::string::npos);
}

// The page as a reader sees it at laptop width, measured by a script put
// into a copy of it (the report itself allows none): the width of an
// element, or what a click on a filter leaves shown.
class ReportLayout : public ReportInBrowser {
 protected:
  // `script` sets document.body.dataset.measured, which the dumped DOM
  // then carries.
  std::string measured(const login_check::Course& course, const std::string& script) {
    std::string page = login_check::report_html(course, "now");
    std::size_t csp = page.find("<meta http-equiv=\"Content-Security-Policy\"");
    page.erase(csp, page.find('>', csp) + 1 - csp);
    page.insert(page.rfind("</body>"), "<script>" + script + "</script>");
    std::string at = write("measured.html", page);
    test::RunResult result = dump_dom(at, "profile", {"--window-size=1366,768"});
    std::smatch said;
    if (!std::regex_search(result.out, said, std::regex("data-measured=\"([^\"]*)\"")))
      return "(nothing measured)";
    return said[1];
  }
  // A course of a long name in no student's row, a long accented name,
  // and a student whose build denied, with long details each.
  static login_check::Course course() {
    using O = login_check::Outcome;
    login_check::Course c;
    c.students = 2;
    std::string details = "handed in as a folder; own build; against the build handed out: ";
    for (int i = 0; i < 12; ++i) details += "unchanged and said again at length; ";
    const std::vector<login_check::Row> rows = {
        {"Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m-Vanderbilt-Montgomery-Featherstonehaugh", "20240001",
         "", "denies", O::kNotSolved, details},
        {"Ada", "20240002", "", "logs in with a wrong password", O::kSolvedByPatch, details},
        {"sutherlandivan_1421799_assignsubmission_file_"
         "averyveryverylongfoldernamewithnobreaksatallasplatformsmakethem",
         "", "", "denies", O::kNeedsALook, details}};
    for (std::size_t r = 0; r < rows.size(); ++r) c.rows.push_back({rows[r], r, {}, {}});
    c.rows[1].facts.runs.push_back({"with a wrong word", "abc", "Hi\r\nthere\r\n", ""});
    c.summary = login_check::summarize(c);
    return c;
  }
};

TEST_F(ReportLayout, KeepsMostOfTheWidthForTheDetailsWhateverTheNames) {
  std::string widths = measured(
      course(),
      "const w = s => document.querySelector(s).getBoundingClientRect().width;"
      "let name = 0; for (const td of document.querySelectorAll('table.rows td:first-child'))"
      " name = Math.max(name, td.getBoundingClientRect().width);"
      "document.body.dataset.measured = [name, w('table.rows td.details'),"
      " w('table.rows')].map(Math.round).join(' ');");
  double name = 0, details = 0, table = 0;
  ASSERT_EQ(std::sscanf(widths.c_str(), "%lf %lf %lf", &name, &details, &table), 3) << widths;
  EXPECT_LE(name, table * 0.2) << widths;
  EXPECT_GE(details, table * 0.4) << widths;
}

TEST_F(ReportLayout, AFilterHidesOtherRowsAndTheirSections) {
  // Outcome 1 is "solved by a patch": Ada's alone.
  std::string shown =
      measured(course(),
               "document.getElementById('f1').checked = true;"
               "const seen = q => [...document.querySelectorAll(q)]"
               ".filter(e => e.getClientRects().length).length;"
               "document.body.dataset.measured = seen('table.rows tbody tr') + ' ' +"
               " seen('section.row');");
  EXPECT_EQ(shown, "1 1");
}

TEST_F(ReportLayout, ShowsAWindowsLineEndAsALineEnd) {
  std::string text =
      measured(course(),
               "document.body.dataset.measured = document.querySelector('#r1 pre').textContent"
               ".replace(/\\n/g, '|');");
  EXPECT_EQ(text, "Hi|there|");
}

}  // namespace
