// The parameter-set reader on any bytes: it either refuses with one line that
// names the file, or gives a set that is well formed and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sets/build_values.h"
#include "sets/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  login_check::ParamSet set;
  try {
    set = login_check::parse_params(text, "fuzz.params");
  } catch (const login_check::Error& e) {
    std::string message = e.what();
    if (message.rfind("fuzz.params:", 0) != 0 || message.find('\n') != std::string::npos)
      std::abort();
    return 0;
  }
  if (!login_check::is_student_id(set.student_id) ||
      set.leading_filler.size() != set.digest_offset ||
      set.trailing_filler.size() != set.trailing_length) {
    std::abort();
  }
  for (char c : set.leading_filler + set.trailing_filler) {
    if (!login_check::is_filler_char(c)) std::abort();
  }
  std::string written = login_check::format_params(set);
  if (login_check::format_params(login_check::parse_params(written, "again")) != written)
    std::abort();
  if (login_check::credential_block_bytes(set).size() !=
      set.digest_offset + 20 + set.trailing_length) {
    std::abort();
  }
  if (login_check::build_values(set).find("#define LOGIN_CHECK_STUDENT_ID \"" + set.student_id +
                                          "\"\n") == std::string::npos) {
    std::abort();
  }
  return 0;
}
