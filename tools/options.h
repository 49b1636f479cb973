// Command-line options of the staff tools: "--name value" or "--name=value",
// each at most once, plus --help.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace login_check {

struct Options {
  std::map<std::string, std::string> values;
  bool help = false;
};

// Throws Error on an unknown, repeated or valueless option.
Options parse_options(const std::vector<std::string>& args,
                      const std::vector<std::string>& with_value);

// Throws Error if an option outside `allowed` was given; allowed.front()
// names the mode in the message.
void require_only(const Options& options, const std::vector<std::string>& allowed);

}  // namespace login_check
