// The start of every build's greeting. A macro, not a constant, because each
// build joins it with its identifier's digits into one string literal.
#pragma once

#define LOGIN_CHECK_GREETING_START "Hi Student ID "
