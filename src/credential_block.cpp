// Compiled once per build, against that build's generated build_values.h:
// the data that makes a build its student's, and nothing else.
#include "build_constants.h"
#include "build_values.h"
#include "greeting_start.h"

// No explicit size: the static_assert below then catches an initialiser that
// is short, which an explicit size would quietly pad with zeros.
const unsigned char credential_block[] = {LOGIN_CHECK_CREDENTIAL_BLOCK};
static_assert(sizeof credential_block == digest_offset + digest_length + trailing_length);

static_assert(sizeof LOGIN_CHECK_STUDENT_ID == 8 + 1, "the identifier is eight digits");
// One literal, joined by the compiler, never assembled at run time.
const char greeting[24] = LOGIN_CHECK_GREETING_START LOGIN_CHECK_STUDENT_ID "!";
