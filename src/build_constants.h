// The values that differ from one build to the next. Each build compiles
// credential_block.cpp and digest_matches.cpp against its own generated
// build_values.h; everything else is shared by all builds.
#pragma once

#include "digest_length.h"

// Leading filler, the expected SHA-1 digest, trailing filler; no terminator.
// Its size is known only to the translation unit that defines it.
extern const unsigned char credential_block[];

// "Hi Student ID " + eight digits + "!".
extern const char greeting[24];

// True when `digest` equals the expected digest inside credential_block.
bool digest_matches(const unsigned char* digest);
