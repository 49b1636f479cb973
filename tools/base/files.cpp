#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/interrupt.h"

namespace login_check {

std::string make_unique_folder(const std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

std::string make_unique_file(const std::string& pattern, int* fd) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) return {};
  if (fd)
    *fd = made;
  else
    ::close(made);
  return name.data();
}

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err) {
  throw Error(path + ": " + what + ": " + std::strerror(err));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// The temporaries of a process killed before it could remove them (a
// SIGKILL), in `folder`: each is named after its process (temporary_name),
// and goes once that process is gone. Only regular files of this user,
// never through a link; a folder is swept once per process.
void sweep_dead_temporaries(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> held(lock);
    if (!swept.insert(folder).second) return;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  DIR* list = ::fdopendir(::dup(dir.get()));
  if (!list) return;
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name = entry->d_name;
    for (std::string_view mark : {kTemporaryMark, std::string_view(kWorkbookMark)}) {
      const std::size_t at = name.find(mark);
      if (at == std::string_view::npos) continue;
      std::string_view rest = name.substr(at + mark.size());
      const std::size_t dash = rest.find('-');
      if (dash == std::string_view::npos) continue;
      std::optional<std::uint64_t> pid = decimal_number(rest.substr(0, dash));
      if (!pid || *pid == 0 || *pid > 0x3fffffff) continue;
      if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
      dead.emplace_back(name);
    }
  }
  ::closedir(list);
  for (const std::string& name : dead) {
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

std::string temporary_pattern(const std::string& path) {
  const std::filesystem::path at(path);
  const std::string folder = at.parent_path().empty() ? "." : at.parent_path().string();
  sweep_dead_temporaries(folder);
  return path + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-XXXXXX";
}

std::string workbook_scratch_pattern(const std::string& folder) {
  sweep_dead_temporaries(folder);
  return folder + "/" + kWorkbookMark + std::to_string(::getpid()) + "-XXXXXX";
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "something other than a file";
}

namespace {

// Opens `path` for reading, refusing anything that is not a regular file;
// its size goes to `size`. Non-blocking, so that a FIFO is refused instead
// of waiting for a writer; a regular file reads the same either way.
int open_regular(const std::string& path, std::size_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail(path, "cannot open", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    fail(path, "cannot read", err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(path + ": expected a file, found " + kind_of(st.st_mode));
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

}  // namespace

std::string read_at_most(const std::string& path, std::size_t most) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  std::string text(most, '\0');
  std::size_t got = 0;
  while (got < most) {
    ssize_t n = ::read(fd.get(), text.data() + got, most - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::string read_file(const std::string& path) {
  std::size_t size = 0;
  int fd = open_regular(path, size);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fail(path, "cannot read", err);
    }
    try {
      content.append(buffer, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      // Give the memory back first, so that the message can be made.
      std::string().swap(content);
      ::close(fd);
      throw Error(path + ": too large to read into memory");
    }
  }
  ::close(fd);
  return content;
}

MappedFile::MappedFile(const std::string& path) {
  int fd = open_regular(path, size_);
  if (size_ > 0) {
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      int err = errno;
      ::close(fd);
      fail(path, "cannot read", err);
    }
    data_ = static_cast<const char*>(mapped);
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
}

namespace {

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Refuses to replace anything at `path` but a regular file: a rename would
// put a plain file in place of a device, a FIFO or a symbolic link.
void refuse_unless_regular(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail(path, "cannot write", errno);
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(path + ": is " + kind_of(st.st_mode) + ", not a file; nothing was replaced");
  }
}

// Writes what `make` puts to a new temporary file beside `path` and
// returns its name; on failure removes it and throws, naming `path`.
std::string write_beside(const std::string& path, unsigned mode,
                         const std::function<void(const FileBatch::Put&)>& make) {
  int fd = -1;
  std::string temp = make_unique_file(temporary_pattern(path), &fd);
  if (temp.empty()) fail(path, "cannot create a temporary file beside it", errno);
  // Removes the temporary file and reports errno, which close() must not clobber.
  auto abandon = [&](const char* what) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    fail(path, what, err);
  };
  // mkstemp makes the file 0600; give it the mode a new file gets, as cp or
  // an editor would.
  if (::fchmod(fd, static_cast<mode_t>(mode) & ~current_umask()) != 0) {
    abandon("cannot set permissions");
  }
  bool written = true;
  int write_error = 0;
  try {
    make([&](std::string_view piece) {
      if (written && !write_all(fd, piece)) {
        written = false;
        write_error = errno;
      }
    });
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (!written) errno = write_error;
  if (!written || ::fsync(fd) != 0) abandon("cannot write");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) abandon("cannot write");
  return temp;
}

std::string write_beside(const std::string& path, std::string_view content, unsigned mode) {
  return write_beside(path, mode, [&](const FileBatch::Put& put) { put(content); });
}

}  // namespace

void write_file_atomically(const std::string& path, std::string_view content, unsigned mode,
                           Existing existing) {
  write_files_atomically({{path, std::string(content), mode}}, existing);
}

namespace {

// Puts `temp` at `path` only if nothing is there, in one step: renameat2
// where the file system knows RENAME_NOREPLACE, a hard link otherwise.
int place_new(const std::string& temp, const std::string& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(temp.c_str(), path.c_str()) != 0) return -1;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

FileBatch::FileBatch(Existing existing) : existing_(existing) {}

FileBatch::~FileBatch() {
  if (!committed_) undo();
}

void FileBatch::undo() {
  for (std::size_t j = placed_; j < temps_.size(); ++j) ::unlink(temps_[j].c_str());
  if (existing_ == Existing::kKeep) {
    for (std::size_t j = 0; j < placed_; ++j) ::unlink(paths_[j].c_str());
  }
  temps_.clear();
  paths_.clear();
  placed_ = 0;
}

void FileBatch::add(const FileToWrite& file) {
  try {
    throw_if_interrupted();
    if (existing_ == Existing::kReplace) refuse_unless_regular(file.path);
    temps_.push_back(write_beside(file.path, file.content, file.mode));
    paths_.push_back(file.path);
  } catch (const Error&) {
    undo();
    throw;
  }
}

void FileBatch::add(const std::string& path, unsigned mode,
                    const std::function<void(const Put&)>& make) {
  try {
    throw_if_interrupted();
    if (existing_ == Existing::kReplace) refuse_unless_regular(path);
    temps_.push_back(write_beside(path, mode, make));
    paths_.push_back(path);
  } catch (...) {
    undo();
    throw;
  }
}

void FileBatch::commit() {
  auto removed_again = [&] {
    if (existing_ != Existing::kKeep || placed_ == 0) return std::string();
    return "; the " + std::to_string(placed_) + " file(s) already in place were removed again";
  };
  try {
    // Putting a file in place can fail too: a rename or link into a large
    // directory may need a block the full disk does not have.
    for (; placed_ < paths_.size(); ++placed_) {
      throw_if_interrupted();
      const std::string& path = paths_[placed_];
      const std::string& temp = temps_[placed_];
      if (existing_ == Existing::kKeep) {
        if (place_new(temp, path) != 0) {
          if (errno == EEXIST) throw Error(path + ": already exists; it was kept");
          fail(path, "cannot write", errno);
        }
      } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        fail(path, "cannot write", errno);
      }
    }
    committed_ = true;
  } catch (const Interrupted&) {
    undo();
    throw;
  } catch (const Error& e) {
    std::string more = removed_again();
    undo();
    if (more.empty()) throw;
    throw Error(e.what() + more);
  }
}

void write_files_atomically(const std::vector<FileToWrite>& files, Existing existing) {
  if (existing == Existing::kReplace) {
    for (const auto& file : files) refuse_unless_regular(file.path);
  }
  FileBatch batch(existing);
  for (const FileToWrite& file : files) batch.add(file);
  batch.commit();
}

std::filesystem::path make_out_dir(const std::string& dir, const std::string& option) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& what) {
    return Error("option " + option + ": cannot use " + dir + ": " + what);
  };
  fs::path outermost;
  for (fs::path at = fs::path(dir).lexically_normal(); !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    fs::file_status status = fs::status(at, ec);
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) throw fail(at.string() + " is not a directory");
      break;
    }
    // A link to nothing would make mkdir say only "File exists".
    if (fs::is_symlink(fs::symlink_status(at, ec))) {
      throw fail(at.string() + " is a symbolic link to something that is not there");
    }
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      throw fail(ec.message());
    }
    outermost = at;
    if (at == at.parent_path()) break;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::error_code ignored;
    if (!outermost.empty()) fs::remove_all(outermost, ignored);
    throw fail(ec.message());
  }
  return outermost;
}

}  // namespace login_check
