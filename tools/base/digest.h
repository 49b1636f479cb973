// A SHA-1 digest as the tools hold it: the staff tools digest passwords to
// compare or store them, never the passwords themselves (staff/sha1.h).
#pragma once

#include <array>

#include "digest_length.h"

namespace login_check {

using Digest = std::array<unsigned char, digest_length>;

}  // namespace login_check
