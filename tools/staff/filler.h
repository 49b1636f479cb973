#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "sets/params.h"

namespace login_check {

// Fills a buffer with random bytes.
using RandomBytes = std::function<void(unsigned char*, std::size_t)>;

// OpenSSL's CSPRNG; throws Error if it cannot deliver.
void secure_random_bytes(unsigned char* out, std::size_t size);

// `length` characters, each drawn independently from the filler alphabet with
// 'W' at twice the weight of every other character. Bytes that would bias the
// draw are thrown away rather than folded in with a modulo.
std::string draw_filler(std::size_t length, const RandomBytes& random = secure_random_bytes);

// A whole number from `low` to `high` inclusive, every value equally likely.
std::size_t draw_between(std::size_t low, std::size_t high,
                         const RandomBytes& random = secure_random_bytes);

// A whole number below `bound` (> 0), every value equally likely: draws
// that would bias it are drawn again rather than folded in with a modulo.
std::size_t draw_below(std::size_t bound, const RandomBytes& random = secure_random_bytes);

// The spans the shipped builds' filler lengths come from; a length that is
// not given is drawn from these.
inline constexpr std::size_t kOffsetLow = 21, kOffsetHigh = 65;
inline constexpr std::size_t kTrailingLow = 63, kTrailingHigh = 126;

// A complete set with freshly drawn filler around `digest`.
ParamSet make_param_set(const std::string& student_id, const Digest& digest,
                        std::optional<std::size_t> digest_offset,
                        std::optional<std::size_t> trailing_length);

}  // namespace login_check
