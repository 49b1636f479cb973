// SHA-1 digests as the tools handle them: the staff tools digest passwords
// to compare or store them, never the passwords themselves.
#pragma once

#include <array>
#include <string_view>

#include "digest_length.h"

namespace login_check {

using Digest = std::array<unsigned char, digest_length>;

// The SHA-1 of `bytes`, through OpenSSL's EVP interface. Throws Error if the
// library fails.
Digest sha1_of(std::string_view bytes);

}  // namespace login_check
