// Hands out a delivery: one NAME.zip per student, holding their executable
// and, for a Windows build, the DLL beside it. The archives are the same
// bytes wherever, whenever and by whomever they are made: fixed times and
// modes, entries in name order, no owner names.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "error.h"
#include "files.h"
#include "interrupt.h"
#include "options.h"
#include "roster.h"
#include "windows_dll.h"

namespace {

namespace fs = std::filesystem;
using namespace login_check;

constexpr char kHelp[] = R"(usage:
  login_check_pack --delivery DIR --out DIR

Writes OUT/NAME.zip for every executable NAME (or NAME.exe, with the
libcrypto DLL of DIR beside it) in the delivery folder DIR, for handing out
one file per student. Programs are stored with mode 0755, other files 0644,
every entry with the same fixed time and no owner, in name order, so that
the same delivery always gives the same bytes. An archive already in OUT is
kept and the run refused, all or nothing; so is a run interrupted (Ctrl-C)
or one that fails half way (a full disk): what it wrote is taken back.
Anything else in DIR (a file without its run bit, a name no build can have
such as README.txt or .hidden, a folder, a symbolic link) is left out and
named on standard error.

exit status: 0 on success, 2 on any error.
)";

// 1980-01-02, the first day a zip's DOS time holds in every time zone.
constexpr std::time_t kFixedTime = 315619200;

struct Entry {
  std::string name;
  std::string content;
  unsigned mode;
};

std::string zip(const std::vector<Entry>& entries, const std::string& path) {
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
  // No padding after the end of the archive.
  check(archive_write_set_bytes_in_last_block(out, 1), "end the archive where it ends");
  // Collected in memory, then written through the atomic writer.
  check(archive_write_open(
            out, &bytes, nullptr,
            [](struct archive*, void* data, const void* chunk, size_t size) -> la_ssize_t {
              static_cast<std::string*>(data)->append(static_cast<const char*>(chunk), size);
              return static_cast<la_ssize_t>(size);
            },
            nullptr),
        "start the archive");
  for (const Entry& file : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, file.name.c_str());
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

int pack(const Options& options) {
  require_only(options, {"--delivery", "--out"});
  require_given(options, {"--delivery", "--out"});
  const std::string& delivery = options.values.at("--delivery");
  const std::string& out_dir = options.values.at("--out");
  if (!fs::is_directory(delivery))
    throw Error("option --delivery: " + delivery + " is not a folder");
  // The DOS time inside a zip is local time: made in UTC, it is the same
  // wherever the archive is made.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // An interrupt takes back what was written, the folder made for it
  // included, rather than leaving half a delivery and its temporaries.
  InterruptsHeld held;

  // Whatever is left out is named, so that a build that lost its run bit
  // does not go unnoticed with no archive. A link is left out too: what it
  // leads to is packed under its own name, or is not the delivery's.
  std::vector<std::string> files, left_out;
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
  const std::string dll = kWindowsDll;
  // Read once: every Windows build's archive holds the same DLL.
  bool has_dll = std::binary_search(files.begin(), files.end(), dll);
  std::string dll_content = has_dll ? read_file(delivery + "/" + dll) : std::string();
  // Everything that would refuse the run is found before anything is
  // written: names, clashes, a missing DLL.
  std::map<std::string, std::string> packed;  // archive name -> file it holds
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
    if (auto [other, added] = packed.emplace(name, file); !added) {
      throw Error(delivery + ": " + other->second + " and " + file + " would both be " + name +
                  ".zip; keep one of them (nothing was written)");
    }
  }
  if (packed.empty()) throw Error("option --delivery: no executables in " + delivery);
  fs::path made = make_out_dir(out_dir, "--out");
  try {
    // Each archive is written as it is made, so that one at a time is in
    // memory whatever the size of the class; all are put in place at the
    // end, or none.
    FileBatch archives(Existing::kKeep);
    for (const auto& [name, file] : packed) {
      bool windows = file != name;
      std::vector<Entry> entries = {{file, read_file(delivery + "/" + file), 0755}};
      if (windows) entries.push_back({dll, dll_content, 0644});
      std::sort(entries.begin(), entries.end(),
                [](const Entry& a, const Entry& b) { return a.name < b.name; });
      std::string target = out_dir + "/" + name + ".zip";
      archives.add({target, zip(entries, target), 0644});
    }
    archives.commit();
  } catch (const Error&) {
    std::error_code ignored;
    if (!made.empty()) fs::remove_all(made, ignored);
    throw;
  }
  for (const std::string& line : left_out)
    std::fprintf(stderr, "login_check_pack: %s\n", line.c_str());
  std::fprintf(stderr, "login_check_pack: wrote %zu archive(s) to %s\n", packed.size(),
               out_dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options({argv + 1, argv + argc}, {"--delivery", "--out"});
    if (options.help) {
      print_help(kHelp);
      return 0;
    }
    return pack(options);
  } catch (const Interrupted& e) {
    std::fprintf(stderr, "login_check_pack: %s; nothing was written\n", e.what());
    end_by(e.signal_number());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_check_pack: %s\n", e.what());
    return 2;
  }
}
