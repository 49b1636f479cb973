// Removing a folder that a program nobody vouches for had in its hands: it
// may have planted symbolic links to anywhere, folders its owner cannot
// enter or list, deep chains and many entries. Nothing outside the folder
// is ever followed, opened or changed.
#pragma once

#include <string>
#include <vector>

namespace login_check {

// Removes `path` and everything under it, never following a symbolic link
// (a link is removed, not what it leads to) and never crossing into another
// file system mounted below it. A folder of the caller's that forbids its
// owner to enter or change it gets mode 0700 first; nothing else is
// changed. Returns what could not be removed, each as "PATH: why" with the
// path escaped, the first `max_reported` of them; empty when all is gone.
std::vector<std::string> remove_tree(const std::string& path, std::size_t max_reported = 5);

}  // namespace login_check
