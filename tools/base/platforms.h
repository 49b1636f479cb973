// The platforms a course hands builds out for, in one table: the course
// file, --platforms and a roster's platform column all name them from it.
#pragma once

#include <string_view>

namespace login_check {

// The name the course file, --platforms and the roster give, the
// project's CMake preset its delivery is built with, and what its
// executables' names end in.
struct Platform {
  std::string_view name, preset, suffix;
};
inline constexpr Platform kKnownPlatforms[] = {
    {"linux", "release", ""},
    {"windows", "windows", ".exe"},
};
// The platform of that name; none for another.
constexpr const Platform* platform_named(std::string_view name) {
  for (const Platform& platform : kKnownPlatforms)
    if (platform.name == name) return &platform;
  return nullptr;
}

}  // namespace login_check
