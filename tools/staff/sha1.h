// SHA-1 through OpenSSL's EVP interface, for the staff tools: the digests
// of passwords, which are compared and stored in place of the passwords.
#pragma once

#include <string_view>

#include "base/digest.h"

namespace login_check {

// The SHA-1 of `bytes`. Throws Error if the library fails.
Digest sha1_of(std::string_view bytes);

}  // namespace login_check
