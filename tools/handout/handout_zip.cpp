#include "handout/handout_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <ctime>

#include "base/bytes.h"
#include "base/error.h"

namespace login_check {

namespace {

// 1980-01-02, the first day a zip's DOS time holds in every time zone.
constexpr std::time_t kFixedTime = 315619200;

// The end of a zip archive with no comment, and where its central
// directory starts.
constexpr std::size_t kEndSize = 22;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
// Where a central directory entry holds its local header's offset.
constexpr std::size_t kLocalOffsetField = 42;

std::uint32_t get32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void put32(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

void append16(std::string& bytes, std::size_t value) {
  bytes += static_cast<char>(value & 0xff);
  bytes += static_cast<char>(value >> 8 & 0xff);
}

void append32(std::string& bytes, std::uint64_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
}

}  // namespace

bool zip_name_is_safe(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\' || c == ':') return false;
  }
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string zip_safe_part(std::string_view text) {
  std::string part;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    part += byte < 0x20 || byte == 0x7f || c == '\\' || c == ':' || c == '/' ? ' ' : c;
  }
  std::size_t start = part.find_first_not_of(". ");
  part = start == std::string::npos ? std::string() : part.substr(start);
  return part.empty() ? "_" : part;
}

std::string zip_archive(const std::vector<ZipEntry>& entries, const std::string& path) {
  struct archive* out = archive_write_new();
  std::string bytes;
  auto check = [&](int status, const char* what) {
    if (status != ARCHIVE_OK) {
      std::string message = path + ": cannot " + what + ": " + archive_error_string(out);
      archive_write_free(out);
      throw Error(message);
    }
  };
  check(archive_write_set_format_zip(out), "choose zip");
  check(archive_write_zip_set_compression_deflate(out), "choose deflate");
  // Names are given as UTF-8 and said to be: the tools run in the C
  // locale, in which libarchive would otherwise leave the flag unset.
  check(archive_write_set_options(out, "zip:hdrcharset=UTF-8"), "name entries in UTF-8");
  // No padding after the end of the archive.
  check(archive_write_set_bytes_in_last_block(out, 1), "end the archive where it ends");
  check(archive_write_open(
            out, &bytes, nullptr,
            [](struct archive*, void* data, const void* chunk, size_t size) -> la_ssize_t {
              static_cast<std::string*>(data)->append(static_cast<const char*>(chunk), size);
              return static_cast<la_ssize_t>(size);
            },
            nullptr),
        "start the archive");
  for (const ZipEntry& file : entries) {
    if (!zip_name_is_safe(file.name)) {
      archive_write_free(out);
      throw Error(path + ": cannot add " + printable(file.name) +
                  ": a name that would leave the folder it is unpacked into");
    }
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, file.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, static_cast<mode_t>(file.mode));
    archive_entry_set_size(entry, static_cast<la_int64_t>(file.content.size()));
    archive_entry_set_mtime(entry, kFixedTime, 0);
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    int status = archive_write_header(out, entry);
    archive_entry_free(entry);
    check(status, "add an entry");
    if (archive_write_data(out, file.content.data(), file.content.size()) !=
        static_cast<la_ssize_t>(file.content.size())) {
      check(ARCHIVE_FATAL, "add an entry");
    }
  }
  check(archive_write_close(out), "finish the archive");
  archive_write_free(out);
  return bytes;
}

// An archive of one entry is its local header and data, its central
// directory entry, and the end record. Nothing in the first two depends on
// where the entry sits but the local header's offset, so they can be
// copied into any archive and that one field set.
CompressedEntry::CompressedEntry(const ZipEntry& entry, const std::string& path)
    : name_(entry.name), archive_(zip_archive({entry}, path)) {
  std::string_view bytes = archive_;
  bool whole = bytes.size() >= kEndSize;
  std::size_t end = bytes.size() - kEndSize;
  if (whole) {
    central_size_ = get32(bytes, end + 12);
    local_size_ = get32(bytes, end + 16);
    // One entry, no comment, no zip64 records between the directory and
    // the end: anything else is not the layout joined here.
    whole = get32(bytes, end) == kEndSignature && get16(bytes, end + 10) == 1 &&
            get16(bytes, end + 20) == 0 && local_size_ + central_size_ == end &&
            central_size_ > kLocalOffsetField + 4 &&
            get32(bytes, local_size_) == kCentralSignature &&
            get32(bytes, local_size_ + kLocalOffsetField) == 0;
  }
  if (!whole) throw Error(path + ": cannot add " + name_ + ": not a plain zip entry");
}

std::string join_entries(const std::vector<const CompressedEntry*>& entries,
                         const std::string& path) {
  std::string bytes, central;
  for (const CompressedEntry* entry : entries) {
    std::string_view archive = entry->archive_;
    if (bytes.size() > UINT32_MAX - entry->local_size_)
      throw Error(path + ": larger than a zip without zip64 holds");
    std::size_t at = central.size();
    central.append(archive.substr(entry->local_size_, entry->central_size_));
    put32(central, at + kLocalOffsetField, bytes.size());
    bytes.append(archive.substr(0, entry->local_size_));
  }
  std::size_t start = bytes.size();
  bytes += central;
  append32(bytes, kEndSignature);
  append16(bytes, 0);  // this disk
  append16(bytes, 0);  // the disk where the directory starts
  append16(bytes, entries.size());
  append16(bytes, entries.size());
  append32(bytes, central.size());
  append32(bytes, start);
  append16(bytes, 0);  // no comment
  return bytes;
}

}  // namespace login_check
