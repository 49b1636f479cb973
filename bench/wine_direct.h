// Running Windows builds directly under wine, outside the sandbox, for the
// benchmarks' side-by-side figures: in a prefix of the grader's own kind,
// so that a direct run starts what a graded run starts.
#pragma once

#include <cstdlib>
#include <string>

#include "measure.h"
#include "runner/wine.h"

namespace bench {

inline const std::string kWine = "/usr/lib/wine/wine64";

// Makes the prefix and points this process's environment (and so every
// wine it starts) at it, as the grader's runs are.
inline void use_wine_prefix(const std::string& prefix) {
  login_check::make_wine_prefix(kWine, prefix);
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  const std::string overrides = login_check::kWineDllOverrides;
  setenv("WINEDLLOVERRIDES", overrides.substr(overrides.find('=') + 1).c_str(), 1);
}

// Warm, as a person running builds by hand finds wine: a server kept
// running, and its services started by a first run of `exe` that is not
// counted. `wineserver -k` ends it.
inline void start_warm_wine(const std::string& exe, const std::string& input = "/dev/null") {
  must(measure({"/usr/lib/wine/wineserver", "-p"}), "starting a wine server");
  must(measure({kWine, exe}, input), "a first wine run");
}

}  // namespace bench
