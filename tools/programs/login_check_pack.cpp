// login_check_pack: one archive per student (commands/pack.cpp).
#include "base/options.h"
#include "base/tool_main.h"
#include "commands/commands.h"
#include "commands/tool_options.h"

int main(int argc, char** argv) {
  using namespace login_check;
  return tool_main("login_check_pack", "; nothing was written", [&] {
    PackArgs args = parse_args<PackArgs>({argv + 1, argv + argc}, kPackOptions);
    if (args.help) {
      print_help(pack_help());
      return 0;
    }
    return pack_command(args);
  });
}
