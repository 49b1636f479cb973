// The staff tools' manual pages and shell completion, made at build time
// from what the tools themselves say: each page from the tool's --help,
// each completion from its table of options, so that neither can drift
// from the tool.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"

namespace login_check {

struct ToolManual {
  std::string name;
  std::string summary;  // one line, for the page's NAME section
  std::string help;     // the tool's --help
  std::span<const DeclaredOption> options;
};

// login_check and each tool it drives.
std::vector<ToolManual> tool_manuals();

// A manual page (man(7) macros) of `tool`: its help's usage as the
// synopsis, a line of the help ending in ':' as a section, a paragraph of
// the help filled, an indented block kept as it stands.
std::string man_page(const ToolManual& tool, const std::vector<ToolManual>& all);

// A bash completion of login_check's verbs and every tool's options, with
// folders, files or the listed words for an option's value.
std::string bash_completion(const std::vector<ToolManual>& all);

}  // namespace login_check
