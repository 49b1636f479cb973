// Command-line options of the staff tools: "--name value" or "--name=value",
// each at most once and never empty, plus --help (or -h).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace login_check {

struct Options {
  // A flag given (one of `flags` below) is here with an empty value; an
  // option that may be repeated, with its first value.
  std::map<std::string, std::string> values;
  // Every value of an option that may be repeated, in the order given.
  std::map<std::string, std::vector<std::string>> all;
  bool help = false;
};

// One option of a tool, as its table declares it: the name, the word its
// value stands as in the help ("DIR"; empty for a flag, which takes none),
// what it does (lines of at most 60 characters, for the help's option
// list), and whether it may be given more than once (never twice with the
// same value). A tool's table is the one list of its options: what it
// parses, and the option list of its help.
struct DeclaredOption {
  std::string_view name;
  std::string_view value = {};
  std::string_view help = {};
  bool repeatable = false;
};

// The option list of a tool's help, from its table: each option with its
// value word and what it does, then -h, --help.
std::string option_list(std::span<const DeclaredOption> table);

// A tool's help with its option list put in place of the line
// "@OPTIONS@" that its text holds.
std::string help_with_options(std::string help, std::span<const DeclaredOption> table);

// Throws Error on an unknown, repeated or valueless option, or a value given
// to a flag. A word that is no option is not echoed (it may be a password
// typed in the wrong place); `stray_note` is added to that message. A tool
// that takes words of its own (files, after its options) passes
// `operands`, which gets them in order, and such a word is then no error.
Options parse_options(const std::vector<std::string>& args, std::span<const DeclaredOption> table,
                      const std::string& stray_note = {},
                      std::vector<std::string>* operands = nullptr);

// Writes `text` (a tool's help) to standard output; throws Error when it
// cannot, so that a help piped nowhere is not reported as shown.
void print_help(const std::string& text);

// Throws Error if an option outside `allowed` was given; allowed.front()
// names the mode in the message.
void require_only(const Options& options, const std::vector<std::string>& allowed);

// Throws Error naming the first of `names` that was not given.
void require_given(const Options& options, const std::vector<std::string>& names);

// The whole number given to option `name`, from `low` to `high`, or
// `fallback` when it was not given; throws Error naming the option.
unsigned count_option(const Options& options, const std::string& name, unsigned low, unsigned high,
                      unsigned fallback);

}  // namespace login_check
