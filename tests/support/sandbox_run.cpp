// Runs one file in the grader's sandbox, as the grader would, and writes
// what it wrote on standard output: the sandbox tests run this program as
// root and, through setpriv, as an ordinary user, as staff grade.
//   sandbox_run WORK_DIR FILE [WINE TEMPLATE]   (standard input: the input)
#include <iostream>
#include <iterator>
#include <string>

#include "sandbox/sandbox.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::cerr << "usage: sandbox_run WORK_DIR FILE [WINE TEMPLATE]\n";
    return 2;
  }
  std::string input(std::istreambuf_iterator<char>(std::cin), {});
  try {
    bool windows = argc == 5;
    login_check::SandboxLimits limits;
    limits.wall = std::chrono::seconds(120);
    login_check::Sandbox sandbox(0, windows ? argv[3] : "", windows ? argv[4] : "", limits);
    login_check::SandboxRun run = sandbox.run(argv[2], windows, input, argv[1]);
    std::cerr << run.err;
    std::cout << run.out << "exit " << run.exit_code << (run.timed_out ? " timed out" : "") << "\n";
  } catch (const std::exception& e) {
    std::cerr << "sandbox_run: " << e.what() << "\n";
    return 2;
  }
}
