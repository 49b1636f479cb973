// Hands out a delivery: one NAME.zip per student, holding their executable
// and, for a Windows build, the DLL beside it. The archives are the same
// bytes wherever, whenever and by whomever they are made: fixed times and
// modes, entries in name order, no owner names.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/windows_dll.h"
#include "handout/handout_zip.h"
#include "staff/options.h"
#include "staff/roster.h"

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
    // Compressed once: every Windows build's archive holds the same DLL,
    // and its bytes are copied into each.
    std::optional<CompressedEntry> dll_entry;
    if (has_dll) {
      std::string content = read_file(delivery + "/" + dll);
      dll_entry.emplace(ZipEntry{dll, content, 0644}, delivery + "/" + dll);
    }
    // Each archive is written as it is made, so that one at a time is in
    // memory whatever the size of the class; all are put in place at the
    // end, or none.
    FileBatch archives(Existing::kKeep);
    for (const auto& [name, file] : packed) {
      bool windows = file != name;
      std::string target = out_dir + "/" + name + ".zip";
      std::string content = read_file(delivery + "/" + file);
      CompressedEntry build({file, content, 0755}, target);
      std::vector<const CompressedEntry*> entries = {&build};
      if (windows) entries.push_back(&*dll_entry);
      std::sort(
          entries.begin(), entries.end(),
          [](const CompressedEntry* a, const CompressedEntry* b) { return a->name() < b->name(); });
      archives.add({target, join_entries(entries, target), 0644});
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
