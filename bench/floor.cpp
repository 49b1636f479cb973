// The floor a login cannot beat: start, load libcrypto, read one word, digest
// it, write one line. Plain system calls, no streams.
#include <openssl/sha.h>
#include <unistd.h>

#include <cctype>
#include <string>

int main() {
  std::string word;
  char buffer[65536];
  bool started = false;
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    ssize_t i = 0;
    if (!started) {
      while (i < n && std::isspace(static_cast<unsigned char>(buffer[i]))) ++i;
      if (i == n) continue;
      started = true;
    }
    ssize_t end = i;
    while (end < n && !std::isspace(static_cast<unsigned char>(buffer[end]))) ++end;
    word.append(buffer + i, static_cast<std::size_t>(end - i));
    if (end < n) break;
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(word.data()), word.size(), digest);
  static constexpr char kLine[] = "Access denined!\n";
  (void)!write(1, kLine, sizeof kLine - 1);
  return 0;
}
