#include "staff/filler.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdint>

#include "sets/params.h"

namespace login_check {

namespace {

// One slot per character, plus a second slot for 'W'.
constexpr std::size_t kSlots = kFillerAlphabet.size() + 1;
// The largest multiple of kSlots that fits in a byte: bytes at or above it are
// rejected so that every slot gets exactly the same number of byte values.
constexpr unsigned kAccepted = (256 / kSlots) * kSlots;

char slot_char(std::size_t slot) {
  return slot < kFillerAlphabet.size() ? kFillerAlphabet[slot] : 'W';
}

}  // namespace

void secure_random_bytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) throw Error("cannot draw random bytes from OpenSSL");
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

std::string draw_filler(std::size_t length, const RandomBytes& random) {
  std::string filler;
  filler.reserve(length);
  unsigned char pool[256];
  while (filler.size() < length) {
    random(pool, sizeof pool);
    for (unsigned char byte : pool) {
      if (byte >= kAccepted) continue;
      filler += slot_char(byte % kSlots);
      if (filler.size() == length) break;
    }
  }
  return filler;
}

ParamSet make_param_set(const std::string& student_id, const Digest& digest,
                        std::optional<std::size_t> digest_offset,
                        std::optional<std::size_t> trailing_length) {
  ParamSet set;
  set.student_id = student_id;
  set.digest = digest;
  set.digest_offset = digest_offset ? *digest_offset : draw_between(kOffsetLow, kOffsetHigh);
  set.trailing_length =
      trailing_length ? *trailing_length : draw_between(kTrailingLow, kTrailingHigh);
  std::string filler = draw_filler(set.digest_offset + set.trailing_length);
  set.leading_filler = filler.substr(0, set.digest_offset);
  set.trailing_filler = filler.substr(set.digest_offset);
  return set;
}

std::size_t draw_between(std::size_t low, std::size_t high, const RandomBytes& random) {
  return low + draw_below(high - low + 1, random);
}

std::size_t draw_below(std::size_t bound, const RandomBytes& random) {
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    unsigned char bytes[8];
    random(bytes, sizeof bytes);
    std::uint64_t value = 0;
    for (unsigned char b : bytes) value = value << 8 | b;
    if (value < limit) return static_cast<std::size_t>(value % bound);
  }
}

}  // namespace login_check
