#include "fixtures.h"

#include <sstream>
#include <stdexcept>

#include "process.h"

namespace test {

std::string test_build(const std::string& name) {
  return std::string(LOGIN_CHECK_TEST_BUILDS_DIR) + "/" + name;
}

std::string fixture(const std::string& relative_path) {
  return std::string(LOGIN_CHECK_FIXTURES_DIR) + "/" + relative_path;
}

std::string tool(const std::string& name) {
  return std::string(LOGIN_CHECK_TOOLS_DIR) + "/" + name;
}

std::string test_password(const std::string& name) {
  if (name == "t_long") return std::string(1'000'000, 'L');
  std::istringstream lines(read_file(fixture("passwords.tsv")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    if (line.substr(0, tab) != name) continue;
    std::string hex = tab == std::string::npos ? "" : line.substr(tab + 1);
    std::string password;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      password += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return password;
  }
  throw std::runtime_error("no test password for " + name);
}

}  // namespace test
