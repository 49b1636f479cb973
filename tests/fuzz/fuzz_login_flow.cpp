// Runs the login flow on in-memory streams against an independent model of
// what it must do: extract the first whitespace-delimited word, digest it,
// compare, and consume at most two more bytes. Any difference is a finding.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "login_flow.h"
#include "sets/params.h"

namespace {

login_check::ParamSet g_set;

bool is_c_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

login_check::Digest model_sha1(const uint8_t* data, std::size_t size) {
  login_check::Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha1(), nullptr) != 1 || length != 20) {
    std::abort();
  }
  return digest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_set = login_check::read_params_file(LOGIN_CHECK_FUZZ_SET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::size_t begin = 0;
  while (begin < size && is_c_space(data[begin])) ++begin;
  std::size_t end = begin;
  while (end < size && !is_c_space(data[end])) ++end;
  bool match = model_sha1(data + begin, end - begin) == g_set.digest;
  // The pause takes the delimiter and one more byte, or nothing once the
  // word ran into the end of the input.
  std::size_t consumed = end == size ? size : std::min(end + 2, size);

  std::string expected =
      "Application #2 RE (Tavrel Assignment 4, Task 4).\nPlease enter password:" +
      (match ? "Hi Student ID " + g_set.student_id + "!\nYou successfully logged in!!!\n"
             : std::string("Access denined!\n"));

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  int status = login_flow(in, out);
  auto position = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  if (status != 0 || out.str() != expected || position != static_cast<std::streamoff>(consumed)) {
    std::abort();
  }
  return 0;
}
