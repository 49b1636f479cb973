#include "base/options.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "base/bytes.h"
#include "base/error.h"

namespace login_check {

Options parse_options(const std::vector<std::string>& args, std::span<const DeclaredOption> table,
                      const std::string& stray_note, std::vector<std::string>* operands) {
  Options options;
  auto declared = [&](const std::string& name) -> const DeclaredOption* {
    for (const DeclaredOption& option : table)
      if (option.name == name) return &option;
    return nullptr;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    if ((name == "--help" || name == "-h") && !has_value) {
      options.help = true;
      continue;
    }
    if (name.rfind("--", 0) != 0 && operands) {
      operands->push_back(name);
      continue;
    }
    if (name.rfind("--", 0) != 0) {
      // Not echoed: a stray word here may well be a password typed in the
      // wrong place.
      throw Error("unexpected argument " + std::to_string(i + 1) + " (options start with '--'" +
                  (stray_note.empty() ? "" : "; " + stray_note) + ")");
    }
    const DeclaredOption* known = declared(name);
    if (!known) throw Error("unknown option '" + name + "' (see --help)");
    if (known->value.empty()) {
      if (has_value) throw Error("option " + name + " takes no value");
      if (!options.values.emplace(name, "").second) {
        throw Error("option " + name + " is given twice");
      }
      continue;
    }
    if (!has_value) {
      // "--id --out f" is a forgotten value, not an identifier of "--out".
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        throw Error("option " + name + " needs a value");
      }
      value = args[++i];
    }
    // An empty value is a slip (`--out-dir=`, a variable that was not set);
    // taken as it is, it would name the current or the root folder.
    if (value.empty()) throw Error("option " + name + ": expected a value, got an empty one");
    if (known->repeatable) {
      std::vector<std::string>& given = options.all[name];
      if (std::find(given.begin(), given.end(), value) != given.end()) {
        throw Error("option " + name + " is given twice with the same value");
      }
      given.push_back(value);
      options.values.emplace(name, value);
      continue;
    }
    if (!options.values.emplace(name, value).second) {
      throw Error("option " + name + " is given twice");
    }
  }
  return options;
}

std::string option_list(std::span<const DeclaredOption> table) {
  // What an option does starts in this column, after its name and value
  // word, or on the next line where those are longer. (Built by appending:
  // g++ 12 at -O3 warns, wrongly, of overlapping copies in "  " + label.)
  constexpr std::size_t kColumn = 17;
  std::string list = "options:\n";
  auto add = [&](std::string_view name, std::string_view value, bool repeatable,
                 std::string_view help) {
    std::size_t start = list.size();
    list.append(2, ' ').append(name);
    if (!value.empty()) list.append(1, ' ').append(value);
    if (repeatable) list.append("...");
    std::size_t width = list.size() - start;
    if (width + 2 > kColumn) {
      list.append(1, '\n');
      width = 0;
    }
    list.append(kColumn - width, ' ');
    for (std::size_t at = 0;;) {
      std::size_t end = help.find('\n', at);
      list.append(help.substr(at, end == std::string_view::npos ? end : end - at)).append(1, '\n');
      if (end == std::string_view::npos) break;
      at = end + 1;
      list.append(kColumn, ' ');
    }
  };
  for (const DeclaredOption& option : table)
    add(option.name, option.value, option.repeatable, option.help);
  add("-h, --help", {}, false, "show this text");
  return list;
}

std::string help_with_options(std::string help, std::span<const DeclaredOption> table) {
  help.replace(help.find("@OPTIONS@\n"), 10, option_list(table));
  return help;
}

void print_help(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the help");
  }
}

namespace {

const OptionField& field_of(const DeclaredOption& option, const void* args_type) {
  // A table bound to another tool's arguments would write into the wrong
  // type: a slip of the code, not of the user.
  if (option.field->args_type != args_type)
    throw std::logic_error("option " + std::string(option.name) +
                           ": bound to another tool's arguments");
  return *option.field;
}

bool given(const DeclaredOption& option, const void* args, const void* args_type) {
  return option.field && field_of(option, args_type).given(args);
}

bool names(std::string_view list, std::string_view word) {
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = std::min(list.find(' ', at), list.size());
    if (list.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

void bind_options(const Options& options, std::span<const DeclaredOption> table, void* args,
                  const void* args_type) {
  for (const DeclaredOption& option : table) {
    if (!option.field) continue;
    const std::string name(option.name);
    auto value = options.values.find(name);
    if (value == options.values.end()) continue;
    auto all = options.all.find(name);
    field_of(option, args_type)
        .set(args,
             all != options.all.end() ? all->second : std::vector<std::string>{value->second});
  }
}

void check_option_rules(const void* args, const void* args_type,
                        std::span<const DeclaredOption> table) {
  auto row = [&](std::string_view name) -> const DeclaredOption& {
    for (const DeclaredOption& option : table)
      if (option.name == name) return option;
    throw std::logic_error("option " + std::string(name) + ": a rule names it, the table not");
  };
  auto any_given = [&](std::string_view list) {
    for (const DeclaredOption& option : table)
      if (names(list, option.name) && given(option, args, args_type)) return true;
    return false;
  };
  for (const DeclaredOption& mode : table) {
    if (!mode.is_mode || !given(mode, args, args_type)) continue;
    for (const DeclaredOption& option : table) {
      if (&option != &mode && given(option, args, args_type) && !names(option.modes, mode.name))
        throw Error("option " + std::string(option.name) + " cannot be combined with " +
                    std::string(mode.name));
    }
  }
  for (const DeclaredOption& option : table) {
    if (!given(option, args, args_type)) continue;
    if (!option.only_with.empty() && !any_given(option.only_with)) {
      const DeclaredOption& needed = row(option.only_with.substr(0, option.only_with.find(' ')));
      throw Error("option " + std::string(option.name) + ": only with " + std::string(needed.name) +
                  (needed.value.empty() ? "" : " " + std::string(needed.value)));
    }
    if (!option.not_with.empty() && given(row(option.not_with), args, args_type))
      throw Error("option " + std::string(option.name) + ": " + std::string(option.instead) +
                  ", not " + std::string(option.not_with));
  }
}

void require_given(std::string_view name, const std::string& value) {
  if (value.empty()) throw Error("missing option " + std::string(name) + " (see --help)");
}

unsigned count_option(std::string_view name, const std::string& value, unsigned low, unsigned high,
                      unsigned fallback) {
  if (value.empty()) return fallback;
  auto number = decimal_number(value);
  if (!number || *number < low || *number > high) {
    throw Error("option " + std::string(name) + ": expected a whole number from " +
                std::to_string(low) + " to " + std::to_string(high) + ", got '" + value + "'");
  }
  return static_cast<unsigned>(*number);
}

}  // namespace login_check
