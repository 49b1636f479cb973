// What every build writes, byte for byte. Graders and students match on these
// texts, odd spelling included, so they never change.
#pragma once

#include <string_view>

#include "greeting_start.h"

namespace login_texts {

inline constexpr std::string_view kTitle = "Application #2 RE (Tavrel Assignment 4, Task 4).";
inline constexpr std::string_view kPrompt = "Please enter password:";
inline constexpr std::string_view kGreetingStart = LOGIN_CHECK_GREETING_START;
inline constexpr std::string_view kSuccess = "You successfully logged in!!!";
inline constexpr std::string_view kDenial = "Access denined!";

}  // namespace login_texts
