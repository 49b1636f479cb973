#include "outputs/report.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "outputs/feedback.h"
#include "outputs/table.h"

namespace login_check {

namespace {

// The page's only style, allowed by its hash: no attribute of the page
// carries a style, so none of what a hand-back wrote can bring one. The
// filter is radio buttons and :checked, which needs no script. Text wraps
// between words; only a token with no break in it (a long file name, a
// path) is broken, anywhere, so that one long name cannot widen a column.
// The table's columns have fixed shares, the details the largest.
constexpr char kBaseStyle[] = R"css(
body{font:15px/1.45 system-ui,sans-serif;margin:1.5rem auto;max-width:72rem;padding:0 1rem;color:#1d2530;overflow-wrap:anywhere}
h1{font-size:1.5rem;margin:0 0 .3rem}h2{font-size:1.15rem;margin:1.6rem 0 .4rem}
h3{font-size:1rem;margin:1rem 0 .3rem}
.meta{color:#4a5563;margin:0 0 1rem}.meta dt{font-weight:600;float:left;clear:left;width:8.5rem}
.meta dd{margin:0 0 .1rem 8.5rem}
table.rows{border-collapse:collapse;width:100%;table-layout:fixed}
table.head{position:sticky;top:0;z-index:1}
div.rows{content-visibility:auto;contain-intrinsic-size:auto 2500px}
div.sections{content-visibility:auto;contain-intrinsic-size:auto 3000px}
th,td{text-align:left;vertical-align:top;padding:.25rem .5rem;border-bottom:1px solid #dde2e8}
th{background:#f2f4f7}
col.name{width:14%}col.student_id{width:7.5rem}col.platform{width:6rem}col.answer{width:9%}col.file{width:14%}col.outcome{width:10%}col.points{width:4rem}
td.details{font-size:.85rem;color:#374151}
.filter{margin:.6rem 0}.filter label{display:inline-block;margin:0 .2rem .3rem 0;padding:.1rem .55rem;border:1px solid #c4cbd4;border-radius:1rem;cursor:pointer;font-size:.85rem}
.filter>input{position:absolute;opacity:0}
.filter>input:checked+label{background:#1d4ed8;border-color:#1d4ed8;color:#fff}
section.row{border-top:2px solid #dde2e8;margin-top:1.4rem;padding-top:.4rem;break-inside:avoid-page}
section.row summary{cursor:pointer}section.row summary h2{display:inline;font-size:1.15rem}
pre{background:#f6f8fa;padding:.5rem;overflow-x:auto;white-space:pre-wrap;font-size:.82rem;margin:.2rem 0}
.asm td{font-family:ui-monospace,monospace;font-size:.82rem;border:none;padding:.05rem .6rem}
.asm td.gone{color:#9f1239}.asm td.new{color:#166534}
.strip text{font-size:11px}.chart text{font-size:12px}
@media print{.filter>input,.filter>label{display:none}table.head{position:static}body{max-width:none}}
)css";

// The base style and, from the table of outcomes, each outcome's colour
// and its filter: while outcome i's radio is checked, every row and
// section of another outcome is hidden.
const std::string& style() {
  static const std::string css = [] {
    std::string text = kBaseStyle;
    for (std::size_t i = 0; i < kOutcomeCount; ++i) {
      const std::string n = std::to_string(i);
      text += ".o" + n + "{color:" + kOutcomes[i].text_colour + "}\n";
      text += "#f" + n + ":checked~div.rows tr:not(.k" + n + "),#f" + n +
              ":checked~div.sections section.row:not(.k" + n + "){display:none}\n";
      // A block not yet drawn is taken to be as tall as its rows or
      // sections would be unfiltered; filtered, most of them are gone.
      text += "#f" + n + ":checked~div.rows,#f" + n +
              ":checked~div.sections{contain-intrinsic-size:auto 100px}\n";
    }
    return text;
  }();
  return css;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string style_hash() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(style().data(), style().size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw Error("cannot hash the report's style (OpenSSL)");
  return "sha256-" + base64(digest, length);
}

std::string number(std::size_t n) { return std::to_string(n); }

// The outcomes as horizontal bars, drawn in the page.
std::string chart(const std::vector<std::size_t>& counts) {
  std::size_t most = std::max<std::size_t>(1, *std::max_element(counts.begin(), counts.end()));
  const std::size_t bar = 22, label = 230, width = 460;
  std::string svg = "<svg class=\"chart\" role=\"img\" aria-label=\"outcomes\" width=\"" +
                    number(label + width + 60) + "\" height=\"" + number(bar * kOutcomeCount + 4) +
                    "\" viewBox=\"0 0 " + number(label + width + 60) + " " +
                    number(bar * kOutcomeCount + 4) + "\">";
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    std::size_t y = i * bar, w = counts[i] * width / most;
    svg += "<text x=\"" + number(label - 6) + "\" y=\"" + number(y + 15) +
           "\" text-anchor=\"end\">" + html_escaped(kOutcomes[i].name) + "</text>";
    svg += "<rect x=\"" + number(label) + "\" y=\"" + number(y + 3) + "\" width=\"" +
           number(std::max<std::size_t>(w, counts[i] ? 2 : 0)) + "\" height=\"" + number(bar - 6) +
           "\" fill=\"" + kOutcomes[i].bar_colour + "\"/>";
    svg += "<text x=\"" + number(label + w + 6) + "\" y=\"" + number(y + 15) + "\">" +
           number(counts[i]) + "</text>";
  }
  return svg + "</svg>";
}

// Where the changed bytes lie in the build: its code, the digest, the
// greeting, and each change, on one bar as long as the file.
std::string strip_svg(const Strip& strip) {
  const double width = 640;
  auto x = [&](std::size_t offset) {
    return std::to_string(
        static_cast<int>(static_cast<double>(offset) * width / static_cast<double>(strip.size)));
  };
  auto span = [&](std::pair<std::size_t, std::size_t> r, const char* fill, int y, int h) {
    if (r.second <= r.first) return std::string();
    double w = std::max(
        2.0, static_cast<double>(r.second - r.first) * width / static_cast<double>(strip.size));
    return "<rect x=\"" + x(r.first) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(static_cast<int>(w)) + "\" height=\"" + std::to_string(h) + "\" fill=\"" +
           fill + "\"/>";
  };
  const std::string height = strip.more_changed ? "72" : "58";
  std::string svg =
      "<svg class=\"strip\" role=\"img\" aria-label=\"where the changes lie\" width=\"660\" "
      "height=\"" +
      height + "\" viewBox=\"0 0 660 " + height +
      "\"><rect x=\"0\" y=\"8\" width=\"640\" height=\"22\" "
      "fill=\"#e5e7eb\"/>";
  for (const auto& r : strip.code) svg += span(r, "#bfdbfe", 8, 22);
  svg += span(strip.digest, "#c4b5fd", 8, 22) + span(strip.greeting, "#fde68a", 8, 22);
  for (const auto& r : strip.changed) svg += span(r, "#dc2626", 4, 30);
  if (strip.inserted.second)
    svg += span({strip.inserted.first, strip.inserted.first + 1}, "#16a34a", 2, 34);
  svg += "<text x=\"0\" y=\"50\">0</text><text x=\"640\" y=\"50\" text-anchor=\"end\">" +
         number(strip.size) +
         " bytes</text><text x=\"120\" y=\"50\">code (blue), digest (violet), greeting "
         "(yellow), changed (red), put in (green)</text>";
  if (strip.more_changed) {
    svg += "<text x=\"0\" y=\"66\">the first " + number(strip.changed.size()) +
           " changed places drawn; " + number(strip.more_changed) + " more not drawn</text>";
  }
  return svg + "</svg>";
}

// The instructions of both versions side by side, a row per address: an
// instruction that starts where none of the other version does has a row
// of its own, so each is shown at the address it is at.
std::string instructions_table(const CodeChange& change) {
  std::string html =
      "<table class=\"asm\"><tr><th>address</th><th>as handed out</th><th>as "
      "handed back</th></tr>";
  const std::vector<Instruction>& before = change.before;
  const std::vector<Instruction>& after = change.after;
  for (std::size_t b = 0, a = 0; b < before.size() || a < after.size();) {
    const Instruction* left =
        b < before.size() && (a == after.size() || before[b].address <= after[a].address)
            ? &before[b]
            : nullptr;
    const Instruction* right =
        a < after.size() && (b == before.size() || after[a].address <= before[b].address)
            ? &after[a]
            : nullptr;
    html += "<tr><td>" + hex_number((left ? left : right)->address) + "</td><td class=\"gone\">" +
            (left ? html_escaped(left->text) : "") + "</td><td class=\"new\">" +
            (right ? html_escaped(right->text) : "") + "</td></tr>";
    b += left != nullptr;
    a += right != nullptr;
  }
  return html + "</table>";
}

// Rows of the table, or sections, laid out together: fifty rows are about
// a screen and a half.
constexpr std::size_t kRowsPerBlock = 50;

// Sections start folded in a course this large, so that the page opens at
// once: a folded section is not laid out until it is opened.
constexpr std::size_t kOpenSectionsUpTo = 100;

std::string row_section(const Course& course, std::size_t r) {
  const Row& row = course.rows[r].row;
  const RowFacts& facts = course.rows[r].facts;
  const std::string o = number(index_of(row.outcome));
  std::string html = "<section class=\"row k" + o + "\" id=\"r" + number(r) + "\"><details" +
                     (course.rows.size() <= kOpenSectionsUpTo ? " open" : "") + "><summary><h2>" +
                     html_escaped(row.name) +
                     (row.student_id.empty() ? "" : " (" + html_escaped(row.student_id) + ")") +
                     "</h2> <b class=\"o" + o + "\">" + html_escaped(name_of(row.outcome)) +
                     "</b></summary><p>";
  if (!row.answer.empty()) html += "the typed answer: " + html_escaped(row.answer) + "; ";
  if (!row.file.empty()) html += "the file: " + html_escaped(row.file);
  html += "</p>";
  if (!row.details.empty()) html += "<p class=\"details\">" + html_escaped(row.details) + "</p>";
  for (const ShownRun& run : facts.runs) {
    html += "<h3>Run " + html_escaped(run.what) + "</h3>";
    if (!run.typed.empty()) html += "<p>typed: <code>" + html_escaped(run.typed) + "</code></p>";
    html += "<pre>" + html_escaped(run.wrote, true) + "</pre>";
    if (!run.errors.empty())
      html += "<p>on standard error:</p><pre>" + html_escaped(run.errors, true) + "</pre>";
  }
  if (facts.strip.size) {
    html += "<h3>Where the changes lie</h3>" + strip_svg(facts.strip);
  }
  for (const CodeChange& change : facts.code) {
    html +=
        "<h3>Code changed at " + html_escaped(change.where) + "</h3>" + instructions_table(change);
  }
  if (!facts.added.empty()) html += "<h3>Bytes put in</h3><p>" + html_escaped(facts.added) + "</p>";
  return html + "</details></section>";
}

}  // namespace

std::string html_escaped(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((byte >= 0x20 && byte < 0x7f) || (lines && c == '\n')) {
          out += c;
        } else if (lines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
          // A line end as a Windows program writes it, shown as one; a
          // carriage return alone is still shown as a byte.
        } else if (std::size_t length = byte >= 0x80 ? shown_character(text, i) : 0) {
          // A letter of a name as its owner writes it.
          out.append(text.substr(i, length));
          i += length;
          continue;
        } else {
          out += printable(std::string_view(&c, 1));
        }
    }
    ++i;
  }
  return out;
}

namespace {

// The start of a page titled `title`: its only style allowed by its hash,
// nothing else loaded and no script.
std::string page_head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '" +
         style_hash() +
         "'; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         title + "</title><style>" + style() + "</style></head><body>\n<h1>" + title + "</h1>\n";
}

}  // namespace

std::string feedback_page(const Row& row, const RowFacts& facts, std::string_view platforms) {
  const std::string o = number(index_of(row.outcome));
  std::string html = page_head("Your grading");
  html += "<p><b class=\"o" + o + "\">" + html_escaped(name_of(row.outcome)) + "</b></p>\n<p>" +
          html_escaped(feedback_for(row, facts, platforms)) + "</p>\n";
  if (tells_own_changes(row)) {
    if (facts.strip.size) html += "<h2>Where your changes lie</h2>" + strip_svg(facts.strip);
    for (const CodeChange& change : facts.code) {
      html += "<h2>Code changed at " + html_escaped(change.where) + "</h2>" +
              instructions_table(change);
    }
  }
  return html + "</body></html>\n";
}

std::string report_html(const Course& course, const std::string& graded) {
  std::string html;
  make_report_html(course, graded, [&](std::string_view piece) { html += piece; });
  return html;
}

void make_report_html(const Course& course, const std::string& graded,
                      const std::function<void(std::string_view)>& put) {
  // Put a piece at a time: a course of a hundred thousand rows makes a
  // page of hundreds of megabytes, never all in memory at once.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const Course::Sources& heading = course.sources;
  std::vector<std::size_t> counts(kOutcomeCount, 0);
  for (const CourseRow& row : course.rows) ++counts[index_of(row.row.outcome)];
  std::string html = page_head("Grading of the course");
  html += "<dl class=\"meta\"><dt>graded</dt><dd>" + html_escaped(graded) + "</dd>\n";
  html += "<dt>sets</dt><dd>" + html_escaped(heading.sets) + "</dd>";
  for (const std::string& delivery : heading.deliveries)
    html += "<dt>delivery</dt><dd>" + html_escaped(delivery) + "</dd>";
  if (!heading.answers.empty())
    html += "<dt>answers</dt><dd>" + html_escaped(heading.answers) + "</dd>";
  if (!heading.submissions.empty())
    html += "<dt>submissions</dt><dd>" + html_escaped(heading.submissions) + "</dd>";
  html += "<dt>in all</dt><dd>" + html_escaped(course.summary) + "</dd></dl>\n";
  html += "<h2>The course at a glance</h2>\n" + chart(counts) + "\n<h2>Every row</h2>\n";
  // The filter: one radio per outcome that occurs; while one is checked,
  // the style's rule for it hides the other rows and their sections, which
  // follow the radios in the same block for that.
  html +=
      "<div class=\"filter\"><input type=\"radio\" name=\"f\" id=\"f-all\" checked><label "
      "for=\"f-all\">all (" +
      number(course.rows.size()) + ")</label>";
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (!counts[i]) continue;
    html += "<input type=\"radio\" name=\"f\" id=\"f" + number(i) + "\"><label for=\"f" +
            number(i) + "\">" + html_escaped(kOutcomes[i].name) + " (" + number(counts[i]) +
            ")</label>";
  }
  // The table: its header, kept in sight while the rows scroll, then the
  // rows in blocks, each a table of the same columns, which the browser
  // lays out only once it comes near the screen: in a course of a
  // thousand the page opens without laying out every row first.
  const Table table = table_of(course);
  std::string columns = "<colgroup>";
  for (const std::string& name : table.header) columns += "<col class=\"" + name + "\">";
  columns += "</colgroup>";
  html += "\n<table class=\"rows head\">" + columns + "<thead><tr>";
  for (const std::string& name : table.header) html += "<th>" + html_escaped(name) + "</th>";
  html += "</tr></thead></table>\n";
  for (std::size_t r = 0; r < course.rows.size(); ++r) {
    if (r % kRowsPerBlock == 0)
      html += "<div class=\"rows\"><table class=\"rows\">" + columns + "<tbody>\n";
    const std::string o = number(index_of(course.rows[r].row.outcome));
    html += "<tr class=\"k" + o + "\">";
    for (std::size_t c = 0; c < table.header.size(); ++c) {
      const std::string& column = table.header[c];
      std::string cell = html_escaped(table.rows[r][c]);
      if (column == "name") cell = "<a href=\"#r" + number(r) + "\">" + cell + "</a>";
      html += (column == "outcome"   ? "<td class=\"o" + o + "\">"
               : column == "details" ? std::string("<td class=\"details\">")
                                     : std::string("<td>")) +
              cell + "</td>";
    }
    html += "</tr>\n";
    if (r % kRowsPerBlock == kRowsPerBlock - 1 || r + 1 == course.rows.size())
      html += "</tbody></table></div>\n";
    if (html.size() >= kPiece) {
      put(html);
      html.clear();
    }
  }
  // The sections in blocks too: even folded, a thousand sections' summaries
  // laid out before the page is first drawn cost half a second.
  for (std::size_t r = 0; r < course.rows.size(); ++r) {
    if (r % kRowsPerBlock == 0) html += "<div class=\"sections\">\n";
    html += row_section(course, r) + "\n";
    if (r % kRowsPerBlock == kRowsPerBlock - 1 || r + 1 == course.rows.size()) html += "</div>\n";
    if (html.size() >= kPiece) {
      put(html);
      html.clear();
    }
  }
  put(html + "</div>\n</body></html>\n");
}

void write_report(const Course& course, const std::string& graded, const std::string& path) {
  // Names and outcomes of the class, as every output of a grading: for
  // staff only.
  FileBatch batch(Existing::kKeep);
  batch.add(path, 0600, [&](const FileBatch::Put& put) { make_report_html(course, graded, put); });
  batch.commit();
}

}  // namespace login_check
