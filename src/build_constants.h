// The values that differ from one build to the next. Each build compiles
// build_constants.cpp against its own generated set_values.h; everything
// else is shared by all builds.
#pragma once

#include "digest_length.h"

// Leading filler, the expected SHA-1 digest, trailing filler; no terminator.
// Its size is known only to the translation unit that defines it.
extern const unsigned char credential_block[];

// "Hi Student ID " + eight digits + "!".
extern const char greeting[24];

// True when `digest` equals the expected digest inside `block`, which is
// credential_block: the login flow passes it in, so that the comparison
// reads the block at run time (see build_constants.cpp).
bool digest_matches(const unsigned char* block, const unsigned char* digest);
