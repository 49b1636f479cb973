// The part form that --merge reads, on any bytes: it is merged or refused
// with one line naming the part, and a merged course's rows all have the
// table's columns, which the summary and the report then read by place.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "grading/parts.h"
#include "outputs/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  login_check::Course course;
  try {
    course = login_check::merge_part_texts({{"fuzz.part", text}});
  } catch (const login_check::Error& e) {
    std::string message = e.what();
    if ((message.rfind("fuzz.part", 0) != 0 && message.rfind("option --merge", 0) != 0) ||
        message.find('\n') != std::string::npos)
      std::abort();
    return 0;
  }
  login_check::report_html(course, "now");
  return 0;
}
