#include "staff/wipe.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace login_check {

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

void keep_secrets_out_of_dumps() {
  // Both: the size limit alone does not hold when the system pipes cores to
  // a handler, and a process that is not dumpable writes none at all.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace login_check
