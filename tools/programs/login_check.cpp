// login_check: the course loop as verbs over a course file (course/verbs.h).
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/options.h"
#include "base/tool_main.h"
#include "course/verbs.h"
#include "staff/password_input.h"

namespace {

using namespace login_check;

std::string help() {
  std::string text = R"(usage: login_check VERB [options]
       login_check VERB --help

Runs a course, start to finish, inside a course folder whose course file
(course.toml) names where everything is: no path to type after init. Each
verb runs the work of one staff tool (login_check_params, _verify, _pack,
_grade), which stay for scripts; an option given to a verb overrides the
course file.

verbs:
)";
  for (const Verb& verb : kVerbs) {
    std::string name(verb.name);
    text += "  " + name + std::string(8 - name.size(), ' ') + std::string(verb.summary) + "\n";
  }
  text += R"(
A course: login_check init DIR --roster FILE; cd DIR; then sets, build,
verify, pack; hand the archives out; put what comes back in submissions/;
grade. login_check status says what is done and what is next.

exit status: as the tool a verb drives; 2 on any error.
)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  keep_secrets_out_of_dumps();
  return tool_main("login_check", "; what was under way was taken back", [&] {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args.front() == "--help" || args.front() == "-h") {
      print_help(help());
      return args.empty() ? 2 : 0;
    }
    for (const Verb& verb : kVerbs)
      if (verb.name == args.front()) return run_verb(verb, {args.begin() + 1, args.end()});
    throw Error("unknown verb '" + printable(args.front()) + "' (see login_check --help)");
  });
}
