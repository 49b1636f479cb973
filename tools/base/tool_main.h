// What every staff tool's main does with an error: one place, so that each
// tool fails the same way.
#pragma once

#include <functional>
#include <string_view>

namespace login_check {

// Runs `body` and returns its exit status. An error is one line on standard
// error, "TOOL: what went wrong", and exit status 2. An interrupt that a
// writer answered by taking its work back (Interrupted) is said, followed
// by `after_interrupt` (what became of the work, for example "; nothing was
// written"), and the tool then ends by that same signal, so that a shell
// sees the interrupt.
int tool_main(std::string_view tool, std::string_view after_interrupt,
              const std::function<int()>& body);

}  // namespace login_check
