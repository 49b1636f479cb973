#include "handout/pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/release_form.h"
#include "base/windows_dll.h"
#include "handout/handout_zip.h"
#include "sets/build_name.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

// The delivery's files by name, in order; each entry that is not a plain
// file is named in `left_out`, so that a build that lost its run bit does
// not go unnoticed with no archive. A link is left out too: what it leads
// to is packed under its own name, or is not the delivery's.
std::vector<std::string> delivery_files(const std::string& delivery,
                                        std::vector<std::string>& left_out) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(delivery)) {
    std::string shown = printable(entry.path().string());
    if (entry.is_symlink()) {
      left_out.push_back(shown + ": left out: a symbolic link");
    } else if (entry.is_regular_file()) {
      files.push_back(entry.path().filename());
    } else {
      left_out.push_back(shown + ": left out: not a file");
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Archive name (without .zip) -> the build it holds. Everything that would
// refuse the run is found here, before anything is written: names, a
// missing DLL. A folder may hold both platforms' builds of one student (an
// installed bin/ of a mixed course): the Windows build's archive is then
// NAME.windows.zip, which no other can be, a build's name having no '.'.
std::map<std::string, std::string> plan_archives(const std::string& delivery,
                                                 const std::vector<std::string>& files,
                                                 bool has_dll, std::vector<std::string>& left_out) {
  const std::string dll = kWindowsDll;
  std::map<std::string, std::string> packed;
  std::vector<std::string> windows_builds;
  for (const std::string& file : files) {
    bool windows = file.size() > 4 && file.ends_with(".exe");
    std::string name = windows ? file.substr(0, file.size() - 4) : file;
    std::string path = delivery + "/" + file;
    if (file == dll) continue;
    if (!is_build_name(name)) {
      left_out.push_back(printable(path) + ": left out: not the name of a build");
      continue;
    }
    if (!windows && ::access(path.c_str(), X_OK) != 0) {
      left_out.push_back(printable(path) + ": left out: no run bit, so not a build");
      continue;
    }
    if (windows && !has_dll) throw Error(delivery + ": " + dll + " is missing for " + file);
    if (windows)
      windows_builds.push_back(name);
    else
      packed.emplace(name, file);
  }
  for (const std::string& name : windows_builds)
    packed.emplace(packed.count(name) ? name + ".windows" : name, name + ".exe");
  return packed;
}

// The names of the entries of the zip `bytes`, in order; none when it is
// not one libarchive can read whole.
std::optional<std::vector<std::string>> zip_names(std::string_view bytes) {
  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  std::optional<std::vector<std::string>> names;
  if (archive_read_open_memory(in, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    names.emplace();
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      names->push_back(name ? name : "");
    }
    if (status != ARCHIVE_EOF) names.reset();
  }
  archive_read_free(in);
  return names;
}

// Writes one archive per build into `out_dir`, all put in place at the end
// or none. Each archive is written as it is made, so that one at a time is
// in memory whatever the size of the class. An archive already there is
// kept when it is the bytes made now, and replaced when it is an archive
// of the same files (the build was made again since); anything else there
// refuses the run.
void write_archives(const std::string& delivery, const std::string& out_dir,
                    const std::map<std::string, std::string>& packed, bool has_dll,
                    bool with_symbols, PackResult& result) {
  // Compressed once: every Windows build's archive holds the same DLL, and
  // its bytes are copied into each.
  std::optional<CompressedEntry> dll_entry;
  if (has_dll) {
    const std::string dll = kWindowsDll;
    std::string content = read_file(delivery + "/" + dll);
    dll_entry.emplace(ZipEntry{dll, content, 0644}, delivery + "/" + dll);
  }
  FileBatch archives(Existing::kKeep), replaced(Existing::kReplace);
  for (const auto& [name, file] : packed) {
    bool windows = file.ends_with(".exe");
    std::string target = out_dir + "/" + name + ".zip";
    std::string content = read_file(delivery + "/" + file);
    // A build that names its functions is never handed out; the batch
    // takes back every archive already written.
    if (std::string part = with_symbols ? std::string() : unreleased_part(content); !part.empty())
      throw Error(delivery + "/" + file + ": not in release form: it holds " + part +
                  ", which name its functions; nothing was packed (build it again)");
    CompressedEntry build({file, content, 0755}, target);
    std::vector<const CompressedEntry*> entries = {&build};
    if (windows) entries.push_back(&*dll_entry);
    std::sort(
        entries.begin(), entries.end(),
        [](const CompressedEntry* a, const CompressedEntry* b) { return a->name() < b->name(); });
    std::string bytes = join_entries(entries, target);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string before = read_file(target);
      if (before == bytes) {
        ++result.unchanged;
        continue;
      }
      std::vector<std::string> names;
      for (const CompressedEntry* entry : entries) names.push_back(entry->name());
      if (zip_names(before) == names) {
        // The same student's archive of an earlier build: the archives
        // are made alike every time, so nothing is lost but the old build.
        replaced.add({target, std::move(bytes), 0644});
        result.replaced.push_back(target);
        continue;
      }
    }
    archives.add({target, std::move(bytes), 0644});
  }
  try {
    archives.commit();
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    // Only a file that is no archive of this build is in the way.
    throw Error(std::string(e.what()) +
                " (no archive of this delivery's build: move it out of the folder, then pack "
                "again)");
  }
  replaced.commit();
}

}  // namespace

PackResult pack_delivery(const std::string& delivery, const std::string& out_dir,
                         bool with_symbols) {
  if (!fs::is_directory(delivery))
    throw Error("option --delivery: " + delivery + " is not a folder");
  // The DOS time inside a zip is local time: made in UTC, it is the same
  // wherever the archive is made.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // An interrupt takes back what was written, the folder made for it
  // included, rather than leaving half a delivery and its temporaries.
  InterruptsHeld held;
  std::vector<std::string> left_out;
  std::vector<std::string> files = delivery_files(delivery, left_out);
  // Read once: every Windows build's archive holds the same DLL.
  bool has_dll = std::binary_search(files.begin(), files.end(), std::string(kWindowsDll));
  std::map<std::string, std::string> packed = plan_archives(delivery, files, has_dll, left_out);
  if (packed.empty()) throw Error("option --delivery: no executables in " + delivery);
  fs::path made = make_out_dir(out_dir, "--out");
  PackResult result;
  try {
    write_archives(delivery, out_dir, packed, has_dll, with_symbols, result);
  } catch (const Error&) {
    std::error_code ignored;
    if (!made.empty()) fs::remove_all(made, ignored);
    throw;
  }
  result.archives = packed.size();
  result.left_out = std::move(left_out);
  return result;
}

}  // namespace login_check
