// Each staff tool's work from its options as parsed: what the tool's main
// runs, and what a verb of `login_check` runs once the course file's values
// stand for the options not given. Each prints and exits as its tool does.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"
#include "commands/tool_options.h"

namespace login_check {

// login_check_params: a set, a roster's sets, or a password checked.
std::string params_help();
int params_command(const ParamsArgs& args);

// login_check_verify: a built delivery checked before it is handed out.
std::string verify_help();
int verify_command(const VerifyArgs& args);

// login_check_pack: one archive per student.
std::string pack_help();
int pack_command(const PackArgs& args);

// login_check_grade. --merge takes the words after it, up to the next
// option, as its parts: they are split off into args.parts before the
// rest is parsed. With `table_file` the table goes there, put in place with the
// other files asked for, all or none; it must not exist. Without it the
// table goes to standard output.
std::string grade_help();
GradeArgs parse_grade_args(std::vector<std::string> words);
// Refuses what the options' rules do not allow (kGradeOptions), then runs.
int grade_command(const GradeArgs& args, const std::string& table_file = {});

}  // namespace login_check
