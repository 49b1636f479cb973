/*
 * Hashes a byte range in one OpenSSL call and throws rather than return an incomplete digest.
 */
#include "staff/sha1.h"

#include <openssl/evp.h>

#include "base/error.h"

namespace login_check {

Digest sha1_of(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  // The length must match too: SHA-1 yields 20 bytes, which have to fill the Digest exactly.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    throw Error("cannot compute a SHA-1 digest with OpenSSL");
  }
  return digest;
}

}  // namespace login_check
