// login_check: the course loop as verbs over a course file (course/verbs.h).
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/options.h"
#include "base/tool_main.h"
#include "course/verbs.h"
#include "staff/password_input.h"

int main(int argc, char** argv) {
  using namespace login_check;
  keep_secrets_out_of_dumps();
  return tool_main("login_check", "; what was under way was taken back", [&] {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) throw Error("expected a verb (see login_check --help)");
    if (args.front() == "--help" || args.front() == "-h") {
      print_help(login_check_help());
      return 0;
    }
    for (const Verb& verb : kVerbs)
      if (verb.name == args.front()) return run_verb(verb, {args.begin() + 1, args.end()});
    throw Error("unknown verb '" + printable(args.front()) + "' (see login_check --help)");
  });
}
