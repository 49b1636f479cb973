#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace login_check {

// A new folder (mode 0700), or a new empty file (mode 0600), named
// `pattern` with its trailing XXXXXX made unique, as mkdtemp and mkstemp
// make them: every temporary of the tools is made by one of these two.
// The file is closed, or left open for writing in `*fd` when given. Empty
// on failure, with errno saying why, for the caller's own message.
std::string make_unique_folder(const std::string& pattern);
std::string make_unique_file(const std::string& pattern, int* fd = nullptr);

// The names of the tools' temporary files: "PATH.tmp-PID-XXXXXX" beside a
// file being written, ".login_check_xlsx_PID-XXXXXX" for a workbook being
// made, each with the process that made it. Making one first removes,
// from its folder, those whose process is gone (killed before it could
// remove them); a folder is swept once per process.
inline constexpr std::string_view kTemporaryMark = ".tmp-";
inline constexpr char kWorkbookMark[] = ".login_check_xlsx_";
std::string temporary_pattern(const std::string& path);
std::string workbook_scratch_pattern(const std::string& folder);
void sweep_dead_temporaries(const std::string& folder);

// Reads a whole regular file; throws Error naming the path on any failure,
// and at once for anything that is not a regular file (a FIFO, a device).
std::string read_file(const std::string& path);

// At most `most` bytes from the start of a file someone else controls:
// never through a symbolic link, never waiting on a FIFO, and never more
// than asked however large the file is. Empty when it cannot be opened.
std::string read_at_most(const std::string& path, std::size_t most);

// What a write does with a file already at its path.
enum class Existing {
  kReplace,  // replace it, if it is a regular file
  kKeep,     // keep it and fail: checked in the same step that puts the new
             // file in place, so a file made meanwhile by someone else wins
};

// Writes through a temporary file in the same directory and puts it in
// place in one step, so `path` ends up either whole or untouched. `mode` is
// masked with the umask, as for any new file. Throws Error on failure; with
// kReplace, refuses to replace anything at `path` that is not a regular file.
void write_file_atomically(const std::string& path, std::string_view content, unsigned mode = 0666,
                           Existing existing = Existing::kReplace);

struct FileToWrite {
  std::string path;
  std::string content;
  unsigned mode = 0666;  // masked with the umask
};

// The same for several files, all or none: every file is
// written to its temporary first, then each is put in place; a failure at
// any step (a full disk, an existing file with kKeep) or an interrupt held
// by InterruptsHeld removes the temporaries and, with kKeep, the files
// already put in place, and throws (Interrupted for an interrupt).
void write_files_atomically(const std::vector<FileToWrite>& files,
                            Existing existing = Existing::kReplace);

// A regular file mapped read-only, for reading a large file without a copy
// of it in memory; throws Error naming the path, as read_file() does.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The same, a file at a time, for files made one after another: each is
// written to its temporary as it is added, so that only one need be in
// memory at once, and commit() puts them all in place. A failure or a held
// interrupt in add() or commit() takes back everything the batch wrote and
// throws, as above; so does a batch that goes without commit().
class FileBatch {
 public:
  explicit FileBatch(Existing existing);
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;
  void add(const FileToWrite& file);
  // A file made in pieces, each written to its temporary as `make` puts
  // it, so that no more than a piece of it is ever in memory.
  using Put = std::function<void(std::string_view piece)>;
  void add(const std::string& path, unsigned mode, const std::function<void(const Put&)>& make);
  void commit();
  std::size_t size() const { return paths_.size(); }

 private:
  void undo();
  Existing existing_;
  std::vector<std::string> paths_, temps_;
  std::size_t placed_ = 0;
  bool committed_ = false;
};

// Makes `dir` and any missing parents, as mkdir -p does, and returns the
// outermost folder it made (empty when `dir` was there), so that a failure
// later can take back everything it made. Throws Error naming `option`.
std::filesystem::path make_out_dir(const std::string& dir, const std::string& option);

}  // namespace login_check
