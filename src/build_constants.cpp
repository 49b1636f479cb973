// Compiled once per build, against that build's generated set_values.h:
// the data that makes a build its student's, and the comparison, which must
// see digest_offset as a constant.
#include "build_constants.h"

#include "set_values.h"
#include "greeting_start.h"

// No explicit size: the static_assert below then catches an initialiser that
// is short, which an explicit size would quietly pad with zeros.
const unsigned char credential_block[] = {LOGIN_CHECK_CREDENTIAL_BLOCK};
static_assert(sizeof credential_block == digest_offset + digest_length + trailing_length);

static_assert(sizeof LOGIN_CHECK_STUDENT_ID == 8 + 1, "the identifier is eight digits");
// One literal, joined by the compiler, never assembled at run time.
const char greeting[24] = LOGIN_CHECK_GREETING_START LOGIN_CHECK_STUDENT_ID "!";

// The block arrives as a parameter from the login flow, compiled elsewhere,
// so the compiler cannot know here which bytes it holds. Were the comparison
// to name credential_block directly, the compiler could fold the block's
// initialiser into the instructions (compare with an immediate): the digest
// would then sit in the code as well as in the block, and the block would no
// longer decide which password is accepted. For the same reason builds are
// never linked with link-time optimisation.
bool digest_matches(const unsigned char* block, const unsigned char* digest) {
  bool match = true;
  for (std::size_t i = 0; i < digest_length; ++i) {
    if (block[digest_offset + i] != digest[i]) {
      match = false;
      break;
    }
  }
  return match;
}
