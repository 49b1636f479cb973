// What a build in release form is, from its own headers: a stripped build
// is one; the test program itself (built with its symbols and debugging
// information), a build whose sections name debugging information, and a
// PE file with a COFF symbol table or mingw's long section names are not.
#include "base/release_form.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"

namespace {

// A PE32+ file's headers, with `symbols` COFF symbols and one section
// named `section`.
std::string pe(std::uint32_t symbols, const std::string& section) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = static_cast<char>(0x64);  // machine 0x8664
  bytes[0x45] = static_cast<char>(0x86);
  bytes[0x46] = 1;                                      // one section
  bytes[0x4c] = static_cast<char>(symbols ? 0x80 : 0);  // the symbol table's offset
  bytes[0x50] = static_cast<char>(symbols);
  bytes[0x54] = 0;  // no optional header: the section table follows
  bytes.replace(0x58, section.size(), section);
  return bytes;
}

TEST(ReleaseForm, IsReadFromTheFilesOwnHeaders) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string unreleased;
  };
  const std::string build = test::read_file(test::test_build("t_plain"));
  for (const Case& c : std::vector<Case>{
           {"a stripped build", build, ""},
           {"its debugging sections named", test::with_a_debug_section(build),
            "debugging sections (.debug_ab)"},
           {"a program with its symbols", test::read_file("/proc/self/exe"),
            "a symbol table (.symtab)"},
           {"a stripped PE file", pe(0, ".text"), ""},
           {"a PE file with a COFF symbol table", pe(12, ".text"), "a COFF symbol table"},
           {"a PE file with debugging sections", pe(0, ".debug_info"),
            "debugging sections (.debug_i)"},
           {"a PE file with mingw's long names", pe(0, "/4"), "debugging sections (/4)"},
           {"a PE file cut short", pe(0, ".text").substr(0, 0x5c),
            "section headers that do not hold together"},
           {"a script", "#!/bin/sh\necho hi\n", ""},
       }) {
    EXPECT_EQ(login_check::unreleased_part(c.bytes), c.unreleased) << c.what;
  }
}

}  // namespace
