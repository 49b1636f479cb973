// login_check_grade: grades a course (commands/grade.cpp).
#include <string>
#include <vector>

#include "base/options.h"
#include "base/tool_main.h"
#include "commands/commands.h"
#include "staff/password_input.h"

int main(int argc, char** argv) {
  using namespace login_check;
  keep_secrets_out_of_dumps();
  return tool_main("login_check_grade", "; the runs under way were ended and nothing was graded",
                   [&] {
                     GradeArgs args = parse_grade_args({argv + 1, argv + argc});
                     if (args.help) {
                       print_help(grade_help());
                       return 0;
                     }
                     return grade_command(args);
                   });
}
