/*
 * Erases a string's contents in place, leaving it empty.
 */
#include "wipe.h"

#include <openssl/crypto.h>

namespace login_check {

void wipe(std::string& secret) {
  // Must precede clear(), which sets size() to 0; unlike memset, OPENSSL_cleanse is not optimised
  // away.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace login_check
