// The values that differ from one build to the next. Each build compiles one
// generated translation unit that defines them; everything else is shared.
#pragma once

#include <cstddef>

inline constexpr std::size_t digest_length = 20;

// Leading filler, the expected SHA-1 digest, trailing filler; no terminator.
// Its size is known only to the translation unit that defines it.
extern const unsigned char credential_block[];

// "Hi Student ID " + eight digits + "!".
extern const char greeting[24];

// True when `digest` equals the expected digest inside credential_block.
// Defined beside the block so that its offset is a compile-time constant.
bool digest_matches(const unsigned char* digest);
