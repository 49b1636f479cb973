#include <csignal>
#include <iostream>

#include "login_flow.h"

int main() {
  // A reader that goes away must not end the run: a write to a pipe without a
  // reader then just fails, and the flow goes on to exit 0 as it always does.
  // Windows has no such signal: there the write fails anyway.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return login_flow(std::cin, std::cout);
}
