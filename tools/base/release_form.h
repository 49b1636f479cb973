// Whether an executable is in the form a build is handed out in: stripped,
// with no symbol table and no debugging sections, which would name the
// program's functions ("digest_matches", "login_flow") and where its
// comparison lies. Read from the file's own headers (ELF64 and PE32+), so
// that the verifier, the packer and the status of a course all tell a
// half-made build the same way.
#pragma once

#include <string>
#include <string_view>

namespace login_check {

// Empty for a build in release form; else what it carries that a release
// does not ("a symbol table (.symtab)", "debugging sections (.debug_info)",
// "a COFF symbol table"), or that its headers do not hold together. Empty
// too for a file that is neither ELF nor PE (a script carries no symbol
// table): what it does tells the rest.
std::string unreleased_part(std::string_view bytes);

}  // namespace login_check
