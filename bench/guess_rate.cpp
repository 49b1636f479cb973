// How fast one core tries password candidates against a build's digest:
// SHA-1 over short words, as a guesser who has read the digest out of the
// block would compute them. The password levels of login_check_params state
// their crack times at this rate.
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main() {
  using Clock = std::chrono::steady_clock;
  unsigned char word[8];
  std::memcpy(word, "aaaaaaaa", sizeof word);
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned char sink = 0;
  unsigned long long tried = 0;
  auto start = Clock::now();
  double seconds = 0;
  while (seconds < 3.0) {
    for (int i = 0; i < 100000; ++i) {
      // The next candidate, as a guesser counting through the letters.
      for (unsigned char& c : word) {
        if (++c <= 'z') break;
        c = 'a';
      }
      // The low-level calls, as a guesser's tight loop would use: the
      // one-shot SHA1() of OpenSSL 3 looks the algorithm up on every call.
      SHA_CTX context;
      SHA1_Init(&context);
      SHA1_Update(&context, word, sizeof word);
      SHA1_Final(digest, &context);
      sink ^= digest[0];
    }
    tried += 100000;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::printf("SHA-1 of 8-letter candidates on one core: %.2f million a second (%llu in %.2f s)\n",
              static_cast<double>(tried) / seconds / 1e6, tried, seconds);
  // Keeps the digests from being optimised away.
  volatile unsigned char keep = sink;
  (void)keep;
  return 0;
}
