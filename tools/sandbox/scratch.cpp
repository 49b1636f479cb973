#include "sandbox/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/remove_tree.h"

namespace login_check {

namespace {

constexpr char kPrefix[] = "login_check_grade_";
// A folder is made under this name, locked, then renamed to its own: a
// grader that looks meanwhile never sees one unlocked that is in use.
constexpr char kNewPrefix[] = "login_check_grade_new_";

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

Scratch::Scratch() {
  std::string pattern = temp_root() + "/" + kNewPrefix + "XXXXXX";
  std::string made = make_unique_folder(pattern);
  if (made.empty()) {
    throw Error("cannot make a scratch folder " + pattern + ": " + std::strerror(errno) +
                " (TMPDIR names where)");
  }
  // The lock lives with the process: the kernel lets it go however the
  // grader ends, which is what tells a later grader that it is gone.
  lock_ = Fd(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock_.get() < 0 || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::rmdir(made.c_str());
    throw Error("cannot lock the scratch folder " + made + ": " + std::strerror(err));
  }
  path_ = temp_root() + "/" + kPrefix + made.substr(made.size() - 6);
  if (::rename(made.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::rmdir(made.c_str());
    throw Error("cannot name the scratch folder " + path_ + ": " + std::strerror(err));
  }
  ::chmod(path_.c_str(), 0711);
}

Scratch::~Scratch() {
  for (const std::string& left : remove_tree(path_)) {
    std::fprintf(stderr, "login_check_grade: could not remove %s\n", printable(left).c_str());
  }
}

std::vector<std::string> remove_dead_graders_scratch() {
  std::vector<std::string> said;
  std::string root = temp_root();
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return said;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) == 0 && name.rfind(kNewPrefix, 0) != 0) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    std::string path = root + "/" + name;
    // Only a folder of this user's own, opened without following a link,
    // whose lock nobody holds: its grader is gone.
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::vector<std::string> left = remove_tree(path);
    said.push_back(left.empty()
                       ? "removed " + printable(path) +
                             ", the scratch folder of a grader that ended without removing it"
                       : "could not remove all of " + printable(path) +
                             ", the scratch folder of a grader that ended without removing it");
  }
  return said;
}

}  // namespace login_check
