// Compiled once per build, against that build's generated build_values.h, so
// that digest_offset is a constant of the comparison.
//
// credential_block is defined in another translation unit on purpose. Were its
// initialiser visible here, the compiler could fold the expected bytes into
// the instructions (compare with an immediate), so the digest would sit in the
// code as well as in the block, and the block would no longer decide which
// password is accepted. Kept apart, every expected byte is loaded from the
// block at run time. Builds must therefore not use link-time optimisation.
#include "build_constants.h"
#include "build_values.h"

bool digest_matches(const unsigned char* digest) {
  bool match = true;
  for (std::size_t i = 0; i < digest_length; ++i) {
    if (credential_block[digest_offset + i] != digest[i]) {
      match = false;
      break;
    }
  }
  return match;
}
