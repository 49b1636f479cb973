#include "course/manual.h"

#include <cctype>
#include <sstream>

#include "commands/commands.h"
#include "commands/tool_options.h"
#include "course/verbs.h"

namespace login_check {

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line of text as roff reads it: no request, no escape, and '-' a minus
// sign, so that an option copied from the page is typed right.
std::string roff_text(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool is_heading(const std::string& line) {
  if (line.empty() || line.back() != ':' || std::isspace(static_cast<unsigned char>(line[0])))
    return false;
  std::size_t words = 1;
  for (char c : line) words += c == ' ';
  return words <= 4;
}

bool indented(const std::string& line) { return !line.empty() && line[0] == ' '; }

// The value words of an option as the completion offers them: d for a
// folder, f for a file, words joined by '|', or '-' for none to offer.
std::string completion_kind(std::string_view value) {
  if (value == "DIR") return "d";
  if (value == "FILE" || value == "SHEET" || value == "ZIP" || value == "PART") return "f";
  if (value == "LIST") return "linux|windows|linux,windows";
  if (value == "LEVEL") return "word|two-words|letters-8|letters-12|filler-12";
  if (value.find('|') != std::string_view::npos) return std::string(value);
  return "-";
}

}  // namespace

std::vector<ToolManual> tool_manuals() {
  // Each verb's usage, set as it stands, then what it does and what the
  // course file gives it, as a paragraph.
  std::string verbs = login_check_help() + "\nthe verbs in full:\n";
  for (const Verb& verb : kVerbs) {
    // Appended piece by piece: g++ 12 at -O3 warns, wrongly, of
    // overlapping copies in "text" + std::string(...).
    verbs.append("\n  login_check ").append(verb.name);
    if (!verb.usage.empty()) verbs.append(" ").append(verb.usage);
    verbs.append("\n\n");
    verbs.append(summary_sentence(verb));
    if (!verb.course_file.empty()) verbs.append("\n").append(verb.course_file);
    verbs.append("\n");
  }
  return {
      {"login_check", "run a course with verbs over its course file", verbs, {}},
      {"login_check_params", "make the parameter sets of builds", params_help(), kParamsOptions},
      {"login_check_verify", "check a built delivery before it is handed out", verify_help(),
       kVerifyOptions},
      {"login_check_pack", "make one archive per student of a delivery", pack_help(), kPackOptions},
      {"login_check_grade", "grade the answers and files students handed back", grade_help(),
       kGradeOptions},
  };
}

std::string man_page(const ToolManual& tool, const std::vector<ToolManual>& all) {
  // Left-aligned and unhyphenated: option and file names stay whole.
  std::string page =
      ".TH " + upper(tool.name) + " 1 \"\" \"login_check\" \"login_check\"\n.nh\n.ad l\n";
  page += ".SH NAME\n" + roff_text(tool.name) + " \\- " + roff_text(tool.summary) + "\n";
  std::vector<std::string> lines = lines_of(tool.help);
  std::size_t i = 0;
  // The usage, however the help begins it ("usage:" on a line of its own,
  // or followed by the first form).
  if (i < lines.size() && lines[i].rfind("usage:", 0) == 0) {
    page += ".SH SYNOPSIS\n.nf\n";
    // Each form at the margin; a form's continuation lines, aligned
    // under its options in the help, keep that alignment.
    std::size_t margin = std::string::npos;
    lines[i].erase(0, 6);
    if (lines[i].find_first_not_of(' ') == std::string::npos) ++i;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      std::size_t start = lines[i].find_first_not_of(' ');
      if (start == std::string::npos) continue;
      if (lines[i].compare(start, 11, "login_check") == 0) margin = start;
      std::string line =
          lines[i].substr(std::min(start, margin == std::string::npos ? start : margin));
      page += roff_text(line) + "\n";
    }
    page += ".fi\n.SH DESCRIPTION\n";
  }
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    if (is_heading(lines[i])) {
      page += ".SH " + roff_text(upper(lines[i].substr(0, lines[i].size() - 1))) + "\n";
      ++i;
      continue;
    }
    if (indented(lines[i])) {
      page += ".PP\n.nf\n";
      for (; i < lines.size() && (indented(lines[i]) || lines[i].empty()); ++i) {
        // A blank line inside an indented block ends it unless the block
        // goes on after it.
        if (lines[i].empty() && (i + 1 >= lines.size() || !indented(lines[i + 1]))) break;
        page += (lines[i].empty() ? std::string(".sp") : roff_text(lines[i])) + "\n";
      }
      page += ".fi\n";
      continue;
    }
    page += ".PP\n";
    // A heading only opens a block: a paragraph's last line may end in ':'.
    for (; i < lines.size() && !lines[i].empty() && !indented(lines[i]); ++i)
      page += roff_text(lines[i]) + "\n";
  }
  page += ".SH SEE ALSO\n";
  std::string others;
  for (const ToolManual& other : all) {
    if (other.name == tool.name) continue;
    if (!others.empty()) others += ",\n";
    others += ".BR " + roff_text(other.name) + " (1)";
  }
  return page + others + "\n";
}

std::string bash_completion(const std::vector<ToolManual>& all) {
  std::string script = R"(# bash completion for login_check and the staff tools, made from their
# tables of options when they were built.
_login_check_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local command=${COMP_WORDS[0]##*/} table entry kind
  if [ "$command" = login_check ]; then
    if [ "$COMP_CWORD" -eq 1 ]; then
      mapfile -t COMPREPLY < <(compgen -W "@VERBS@ --help" -- "$cur")
      return
    fi
    command="login_check ${COMP_WORDS[1]}"
  fi
  # Each option, then = and what its value is: d a folder, f a file, words
  # joined by |, - nothing to offer; a flag has nothing after =.
  case "$command" in
)";
  auto table_of = [](std::span<const DeclaredOption> options) {
    std::string table;
    for (const DeclaredOption& option : options) {
      if (!table.empty()) table += " ";
      table += std::string(option.name) + "=" +
               (option.value.empty() ? std::string() : completion_kind(option.value));
    }
    return table;
  };
  std::string verbs;
  for (const Verb& verb : kVerbs) {
    if (!verbs.empty()) verbs.append(" ");
    verbs.append(verb.name);
    script.append("    \"login_check ").append(verb.name).append("\"");
    if (!verb.tool.empty()) script.append("|").append(verb.tool);
    script.append(") table=\"").append(table_of(verb.options)).append("\" ;;\n");
  }
  script.replace(script.find("@VERBS@"), 7, verbs);
  script += R"(    *) return ;;
  esac
  for entry in $table; do
    [ "${entry%%=*}" = "$prev" ] || continue
    kind=${entry#*=}
    case "$kind" in
      "") break ;;
      d) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      f) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      -) COMPREPLY=() ;;
      *) mapfile -t COMPREPLY < <(compgen -W "${kind//|/ }" -- "$cur") ;;
    esac
    return
  done
  local names="--help"
  for entry in $table; do names+=" ${entry%%=*}"; done
  mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
}
complete -F _login_check_complete)";
  for (const ToolManual& tool : all) script += " " + tool.name;
  return script + "\n";
}

}  // namespace login_check
