// Command-line options of the staff tools: "--name value" or "--name=value",
// each at most once and never empty, plus --help (or -h).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// Where an option's value goes in its tool's typed arguments: a text (the
// value; empty while not given, as a value never is), a flag (true when
// given) or a list (every value of a repeatable option). Made by
// field<&Args::member> below, so that the table and the code that reads
// the value name the same member, and a misspelt one does not compile.
struct OptionField {
  void (*set)(void* args, const std::vector<std::string>& values);
  bool (*given)(const void* args);
  const void* args_type;  // which tool's arguments: &args_type_tag<Args>
};

template <class Args>
inline constexpr char args_type_tag = 0;

namespace options_detail {

template <class Args, class Value>
Args args_of(Value Args::*);

template <auto Member>
using ArgsOf = decltype(args_of(Member));

template <auto Member>
void set_member(void* args, const std::vector<std::string>& values) {
  auto& value = static_cast<ArgsOf<Member>*>(args)->*Member;
  using Value = std::remove_reference_t<decltype(value)>;
  if constexpr (std::is_same_v<Value, bool>)
    value = true;
  else if constexpr (std::is_same_v<Value, std::string>)
    value = values.front();
  else
    value = values;
}

template <auto Member>
bool member_given(const void* args) {
  const auto& value = static_cast<const ArgsOf<Member>*>(args)->*Member;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, bool>)
    return value;
  else
    return !value.empty();
}

}  // namespace options_detail

template <auto Member>
inline constexpr OptionField field = {options_detail::set_member<Member>,
                                      options_detail::member_given<Member>,
                                      &args_type_tag<options_detail::ArgsOf<Member>>};

// One option of a tool, as its table declares it: the name, the word its
// value stands as in the help ("DIR"; empty for a flag, which takes none),
// what it does (lines of at most 60 characters, for the help's option
// list), and whether it may be given more than once (never twice with the
// same value). A tool's table is the one list of its options: what it
// parses, the option list of its help, and, for a tool with typed
// arguments, the member each value goes to and the rules of its modes.
struct DeclaredOption {
  std::string_view name;
  std::string_view value = {};
  std::string_view help = {};
  bool repeatable = false;
  const OptionField* field = nullptr;
  // The options this one is given only with, one of them at least (a
  // list, by spaces): "option --names: only with --submissions DIR".
  std::string_view only_with = {};
  // An option this one is never given with, and where it belongs instead:
  // "option --csv: with --merge, not --shard".
  std::string_view not_with = {}, instead = {};
  // A mode of its own (--merge, --identify): given, it takes only the
  // options that name it in `modes` (a list, by spaces), as
  // "option --answers cannot be combined with --merge" says otherwise.
  bool is_mode = false;
  std::string_view modes = {};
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

// The typed arguments of a tool from its parsed options, each value put
// in the member its table row names; a row without one is skipped.
template <class Args>
Args bound_options(const Options& options, std::span<const DeclaredOption> table) {
  Args args;
  bind_options(options, table, &args, &args_type_tag<Args>);
  return args;
}
void bind_options(const Options& options, std::span<const DeclaredOption> table, void* args,
                  const void* args_type);

// A tool's typed arguments from its words: parse_options, then
// bound_options, with `help` set for -h and --help.
template <class Args>
Args parse_args(const std::vector<std::string>& words, std::span<const DeclaredOption> table,
                const std::string& stray_note = {}, std::vector<std::string>* operands = nullptr) {
  const Options options = parse_options(words, table, stray_note, operands);
  Args args = bound_options<Args>(options, table);
  args.help = options.help;
  return args;
}

// Throws Error for the first rule of the table that `args` breaks: a mode
// with an option it does not take, an option without the one it is only
// given with, or with one it is never given with. Run on the arguments as
// they are used, after any defaults have been put in.
template <class Args>
void check_option_rules(const Args& args, std::span<const DeclaredOption> table) {
  check_option_rules(&args, &args_type_tag<Args>, table);
}
void check_option_rules(const void* args, const void* args_type,
                        std::span<const DeclaredOption> table);

// Writes `text` (a tool's help) to standard output; throws Error when it
// cannot, so that a help piped nowhere is not reported as shown.
void print_help(const std::string& text);

// Throws Error saying option `name` is missing where `value` is empty.
void require_given(std::string_view name, const std::string& value);

// The whole number given to option `name`, from `low` to `high`, or
// `fallback` when it was not given (`value` empty); throws Error naming
// the option.
unsigned count_option(std::string_view name, const std::string& value, unsigned low, unsigned high,
                      unsigned fallback);

}  // namespace login_check
