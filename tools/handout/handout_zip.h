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

// The archive of `entries`, in the order given, each name flagged UTF-8
// (the general-purpose flag's bit 11) where it is not ASCII, so that an
// extractor shows it as written rather than in a legacy code page.
// `path` names the archive in an error; a name that zip_name_is_safe()
// refuses is one.
std::string zip_archive(const std::vector<ZipEntry>& entries, const std::string& path);

// Whether `name` stays inside the folder any extractor unpacks it into:
// relative, its parts (split at "/") neither empty, "." nor "..", and no
// backslash (a separator on Windows), no drive letter's colon, no control
// byte anywhere.
bool zip_name_is_safe(std::string_view name);

// One part of a zip entry's name made safe from text of outside origin
// (a download's folder name): each byte zip_name_is_safe() refuses, and
// each "/", becomes a space, then the dots and spaces it starts with go;
// "_" for what is left empty. The same text where it is safe already.
std::string zip_safe_part(std::string_view text);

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
