#include "fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <sstream>
#include <stdexcept>

#include "process.h"
#include "staff/roster.h"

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

std::vector<std::string> test_build_names() {
  std::vector<std::string> names = {"t_long", "t_huge"};
  std::istringstream lines(read_file(fixture("passwords.tsv")));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find('\t')));
  }
  return names;
}

std::map<std::string, std::string> sample_roster_passwords() {
  login_check::Roster roster =
      login_check::parse_roster(read_file(fixture("roster.tsv")), fixture("roster.tsv"));
  if (!roster.errors.empty()) throw std::runtime_error(roster.errors.front());
  std::map<std::string, std::string> passwords;
  for (const auto& row : roster.rows) passwords[row.name] = row.password;
  return passwords;
}

std::string test_password(const std::string& name) {
  if (name == "t_long") return std::string(1'000'000, 'L');
  if (name == "t_huge") return std::string(std::size_t{64} << 20, 'H');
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

std::map<std::string, std::string> zip_entries(const std::string& path) {
  std::map<std::string, std::string> entries;
  // libarchive gives a name flagged UTF-8 only in a locale that can hold
  // it; this thread reads in one, as an extractor on a UTF-8 system does.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  locale_t before = utf8 ? uselocale(utf8) : static_cast<locale_t>(nullptr);
  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  if (archive_read_open_filename(in, path.c_str(), 1 << 16) == ARCHIVE_OK) {
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      std::string& content = entries[name ? name : ""];
      char buffer[1 << 14];
      for (la_ssize_t got; (got = archive_read_data(in, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(got));
    }
  }
  archive_read_free(in);
  if (utf8) {
    uselocale(before);
    freelocale(utf8);
  }
  return entries;
}

std::string with_a_debug_section(std::string build) {
  // The section names' own section, which every ELF file has, whatever
  // its linker kept besides.
  const std::string name(".shstrtab\0", 10);
  const std::size_t at = build.rfind(name);
  if (at == std::string::npos) throw std::runtime_error("no .shstrtab section to rename");
  build.replace(at, name.size(), std::string(".debug_ab\0", 10));
  return build;
}

}  // namespace test
