// The zip archives handed out to students, made with libarchive. Every
// entry has the same fixed time and no owner, so the same entries always
// give the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace login_check {

struct ZipEntry {
  std::string name;
  std::string_view content;
  unsigned mode;  // permission bits
};

// The archive of `entries`, in the order given. `path` names the archive
// in an error.
std::string zip_archive(const std::vector<ZipEntry>& entries, const std::string& path);

// One entry compressed once, for archives that all hold it (the DLL beside
// every Windows build): join_entries() copies its bytes instead of
// compressing it again.
class CompressedEntry {
 public:
  CompressedEntry(const ZipEntry& entry, const std::string& path);
  const std::string& name() const { return name_; }

 private:
  friend std::string join_entries(const std::vector<const CompressedEntry*>& entries,
                                  const std::string& path);
  std::string name_;
  std::string archive_;  // a whole archive of this entry alone
  std::size_t local_size_ = 0, central_size_ = 0;
};

// The archive of `entries` in the order given: the same bytes zip_archive()
// makes of them, with each entry compressed only once.
std::string join_entries(const std::vector<const CompressedEntry*>& entries,
                         const std::string& path);

}  // namespace login_check
