// Made at build time: the staff tools' manual pages and bash completion
// (course/manual.h), written into OUT_DIR/man1 and OUT_DIR/completions as
// they install under share/man and share/bash-completion.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/tool_main.h"
#include "course/manual.h"

int main(int argc, char** argv) {
  using namespace login_check;
  return tool_main("login_check_docs", "", [&] {
    // Run at build time; anything that looks like an option is one it
    // does not take, never a folder to make.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
      std::puts(
          "usage: login_check_docs OUT_DIR\n"
          "Writes the staff tools' manual pages into OUT_DIR/man1 and their bash\n"
          "completion into OUT_DIR/completions (run by the build).");
      return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0')
      throw Error("usage: login_check_docs OUT_DIR");
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "man1");
    std::filesystem::create_directories(out / "completions");
    const std::vector<ToolManual> tools = tool_manuals();
    const std::string completion = bash_completion(tools);
    for (const ToolManual& tool : tools) {
      write_file_atomically((out / "man1" / (tool.name + ".1")).string(), man_page(tool, tools),
                            0644);
      // bash-completion loads a command's completion from a file of its
      // name, the first time the command is completed.
      write_file_atomically((out / "completions" / tool.name).string(), completion, 0644);
    }
    return 0;
  });
}
