#include "base/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bytes.h"

namespace login_check {

namespace {

// Below this depth a folder is moved up to the top before it is emptied:
// each level holds a descriptor open, and a chain made to be deep must
// neither exhaust them nor the stack.
constexpr std::size_t kDeepest = 64;

struct Remover {
  std::size_t max_reported;
  std::vector<std::string> left;
  std::size_t left_count = 0;
  int top = -1;  // the folder being removed, where deep folders are moved
  std::size_t moved = 0;

  void leave(const std::string& shown, const std::string& why) {
    if (++left_count <= max_reported) left.push_back(printable(shown) + ": " + why);
  }

  // Opens folder `name` of `parent` without following a link or crossing a
  // mount, making it one its owner may enter and change if it was not. -1
  // when it cannot be opened.
  int open_folder(int parent, const char* name, dev_t device) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
      // Mode 000, say: the folder itself, never a link's target, is made
      // enterable, through a descriptor that holds it and nothing else.
      int path_fd = openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      if (path_fd >= 0 && fstat(path_fd, &st) == 0 && S_ISDIR(st.st_mode) &&
          st.st_uid == geteuid()) {
        std::string self = "/proc/self/fd/" + std::to_string(path_fd);
        if (chmod(self.c_str(), 0700) == 0) {
          fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
      }
      if (path_fd >= 0) close(path_fd);
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != device) {
      close(fd);
      errno = EXDEV;
      return -1;
    }
    // Listed and changed by its owner: a folder of mode 0500 keeps what is
    // in it otherwise.
    if ((st.st_mode & 0700) != 0700 && st.st_uid == geteuid()) fchmod(fd, 0700);
    return fd;
  }

  // Empties the open folder `fd`, shown as `shown`; true when it is empty.
  bool empty(int fd, const std::string& shown, dev_t device, std::size_t depth) {
    int listed = dup(fd);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir) {
      if (listed >= 0) close(listed);
      leave(shown, std::string("cannot list it: ") + std::strerror(errno));
      return false;
    }
    // Entries are removed as they are listed, and a folder that changes
    // while it is listed may show an entry twice or not at all: it is
    // listed again until it is empty or a pass removes nothing.
    bool emptied = false;
    for (;;) {
      rewinddir(dir);
      bool seen = false, progress = false;
      while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        seen = true;
        if (remove_entry(fd, name, shown + "/" + name, device, depth)) progress = true;
      }
      if (!seen) emptied = true;
      if (!seen || !progress) break;
    }
    closedir(dir);
    return emptied;
  }

  // Removes entry `name` of the open folder `parent`; true when it is gone.
  bool remove_entry(int parent, const char* name, const std::string& shown, dev_t device,
                    std::size_t depth) {
    // Anything but a folder, links included, goes with unlinkat, which
    // never follows a link.
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) {
      leave(shown, std::strerror(errno));
      return false;
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (depth >= kDeepest) {
      // Moved, not followed: the top folder's next listing takes it from
      // there, at depth one.
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::string up = ".deep." + std::to_string(++moved);
        if (renameat2(parent, name, top, up.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) break;
      }
      leave(shown, std::string("cannot move it up to remove it: ") + std::strerror(errno));
      return false;
    }
    int fd = open_folder(parent, name, device);
    if (fd < 0) {
      leave(shown, errno == EXDEV ? "another file system is mounted there"
                                  : std::string("cannot open it: ") + std::strerror(errno));
      return false;
    }
    bool emptied = empty(fd, shown, device, depth + 1);
    close(fd);
    if (!emptied) return false;
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    leave(shown, std::strerror(errno));
    return false;
  }
};

}  // namespace

std::vector<std::string> remove_tree(const std::string& path, std::size_t max_reported) {
  Remover remover{max_reported, {}, 0};
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) remover.leave(path, std::strerror(errno));
    return remover.left;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) remover.leave(path, std::strerror(errno));
    return remover.left;
  }
  int top = remover.open_folder(AT_FDCWD, path.c_str(), st.st_dev);
  if (top < 0) {
    remover.leave(path, std::string("cannot open it: ") + std::strerror(errno));
    return remover.left;
  }
  remover.top = top;
  bool emptied = remover.empty(top, path, st.st_dev, 1);
  close(top);
  if (emptied && rmdir(path.c_str()) != 0 && errno != ENOENT) {
    remover.leave(path, std::strerror(errno));
  }
  if (remover.left_count > max_reported) {
    remover.left.push_back("and " + std::to_string(remover.left_count - max_reported) +
                           " more that could not be removed");
  }
  return remover.left;
}

}  // namespace login_check
