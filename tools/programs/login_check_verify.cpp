// login_check_verify: checks a built delivery (commands/verify.cpp).
#include "base/options.h"
#include "base/tool_main.h"
#include "commands/commands.h"
#include "commands/tool_options.h"
#include "staff/password_input.h"

int main(int argc, char** argv) {
  using namespace login_check;
  keep_secrets_out_of_dumps();
  return tool_main("login_check_verify", "", [&] {
    VerifyArgs args = parse_args<VerifyArgs>({argv + 1, argv + argc}, kVerifyOptions);
    if (args.help) {
      print_help(verify_help());
      return 0;
    }
    return verify_command(args);
  });
}
