#include "base/tool_main.h"

#include <cstdio>
#include <exception>
#include <string>

#include "base/interrupt.h"

namespace login_check {

int tool_main(std::string_view tool, std::string_view after_interrupt,
              const std::function<int()>& body) {
  const std::string name(tool);
  try {
    return body();
  } catch (const Interrupted& e) {
    std::fprintf(stderr, "%s: %s%s\n", name.c_str(), e.what(),
                 std::string(after_interrupt).c_str());
    end_by(e.signal_number());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return 2;
  }
}

}  // namespace login_check
