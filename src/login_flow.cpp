#include "login_flow.h"

#include <openssl/sha.h>

#include <istream>
#include <ostream>
#include <string>

#include "build_constants.h"
#include "login_texts.h"

static_assert(digest_length == SHA_DIGEST_LENGTH);

int login_flow(std::istream& in, std::ostream& out) {
  out << login_texts::kTitle << std::endl;
  // No line end: the answer is typed on the prompt's line. The read below
  // flushes it first because the input stream is tied to the output.
  out << login_texts::kPrompt;

  // One formatted extraction. Its state is deliberately not examined: empty
  // input, a read error or exhausted memory all digest whatever was read.
  std::string password;
  in >> password;

  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);

  if (digest_matches(credential_block, digest)) {
    out << greeting << std::endl;
    out << login_texts::kSuccess << std::endl;
  } else {
    out << login_texts::kDenial << std::endl;
  }

  // Keep a console window open: the first read takes the line end left after
  // the word, the second waits for one more Enter. Both return at once once
  // the input has ended.
  in.ignore(1, std::char_traits<char>::eof());
  in.get();
  return 0;
}
