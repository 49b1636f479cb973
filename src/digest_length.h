#pragma once

#include <cstddef>

// The length of a SHA-1 digest, and so of the expected digest in every
// credential block.
inline constexpr std::size_t digest_length = 20;
