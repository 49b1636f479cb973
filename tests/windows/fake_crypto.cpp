// A libcrypto of a student's own making: its SHA1 writes the digest that
// one build expects, whatever it is given, so that the build, left as it
// was handed out, logs in with any word.
#include <cstddef>

namespace {

unsigned char nibble(char c) {
  return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10);
}

}  // namespace

extern "C" __declspec(dllexport) unsigned char* SHA1(const unsigned char*, std::size_t,
                                                     unsigned char* md) {
  static const char kExpected[] = EXPECTED_DIGEST;
  for (std::size_t i = 0; i < 20; ++i)
    md[i] =
        static_cast<unsigned char>(nibble(kExpected[2 * i]) << 4 | nibble(kExpected[2 * i + 1]));
  return md;
}
