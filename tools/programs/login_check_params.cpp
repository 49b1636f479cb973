// login_check_params: makes parameter sets (commands/params.cpp).
#include <string>
#include <vector>

#include "base/options.h"
#include "base/tool_main.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "staff/password_input.h"

int main(int argc, char** argv) {
  using namespace login_check;
  keep_secrets_out_of_dumps();
  return tool_main("login_check_params", "; nothing was written", [&] {
    ParamsArgs args = parse_args<ParamsArgs>({argv + 1, argv + argc}, kParamsOptions,
                                             "a password is read from standard input");
    if (args.help) {
      print_help(params_help());
      return 0;
    }
    return params_command(args);
  });
}
