#include "grading/collect.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "grading/handback.h"
#include "sets/bytes.h"
#include "sets/error.h"
#include "sets/fd.h"
#include "sets/files.h"
#include "sets/windows_dll.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDeepest = 8;  // folders below the submissions folder

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One file handed in: where it is, and how it is named in messages.
struct Handed {
  std::string path;
  std::string shown;  // escaped
};

bool is_archive(std::string_view head) {
  return head.starts_with("PK\x03\x04") || head.starts_with("\x1f\x8b") ||
         head.starts_with("BZh") ||
         head.starts_with(
             "\xfd"
             "7zXZ") ||
         (head.size() > 262 && head.substr(257, 5) == "ustar");
}

bool is_executable(std::string_view head) {
  return head.starts_with(
             "\x7f"
             "ELF") ||
         head.starts_with("MZ") || head.starts_with("#!");
}

class Collector {
 public:
  Collector(const std::vector<NamedSet>& sets, const BlockIndex& index, std::string unpack_dir,
            std::vector<std::string>& skipped, const UnpackLimits& limits)
      : sets_(sets),
        index_(index),
        unpack_dir_(std::move(unpack_dir)),
        skipped_(skipped),
        limits_(limits),
        names_(sets),
        groups_(sets.size()) {}

  void visit_top(const std::string& dir) {
    if (!fs::is_directory(dir)) throw Error("option --submissions: " + dir + " is not a folder");
    top_ = dir;
    visit_folder(dir, std::nullopt, 0);
  }

  std::vector<Submission> finish();

 private:
  // `owner`: the student a folder above belongs to, if one does.
  void visit_folder(const fs::path& dir, std::optional<std::size_t> owner, std::size_t depth) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry);
    if (ec) skip(dir, "cannot be read: " + ec.message());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      std::optional<std::size_t> its = owner;
      std::string name = entry.path().filename();
      if (!owner) {
        std::vector<std::size_t> named = names_.in(name);
        if (named.size() == 1) {
          its = named[0];
        } else if (named.size() > 1) {
          std::string who;
          for (std::size_t i : named) who += (who.empty() ? "" : ", ") + sets_[i].name;
          skip(entry.path(), "names more than one student (" + who +
                                 "); what it holds is placed by its content alone");
        }
      }
      if (entry.is_symlink(ec)) {
        skip(entry.path(), "a symbolic link, not followed");
      } else if (entry.is_directory(ec)) {
        if (depth + 1 > kDeepest) {
          skip(entry.path(), "deeper than " + std::to_string(kDeepest) + " folders; not read");
        } else {
          visit_folder(entry.path(), its, depth + 1);
        }
      } else if (entry.is_regular_file(ec)) {
        // Named from the submissions folder down, as the staff see it.
        add_file({entry.path(), printable(entry.path().lexically_relative(top_).string())}, its,
                 entry.path());
      } else {
        skip(entry.path(), "not a file or a folder");
      }
    }
  }

  void add_file(const Handed& file, std::optional<std::size_t> owner, const fs::path& where) {
    std::string head = read_head(file.path);
    if (is_archive(head)) {
      unpack(file, owner, where);
      return;
    }
    if (owner) {
      groups_[*owner].push_back(file);
    } else {
      loose_.push_back({file, where.parent_path()});
    }
  }

  static std::string read_head(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return {};
    char buffer[512];
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

  void unpack(const Handed& file, std::optional<std::size_t> owner, const fs::path& where);

  void skip(const fs::path& path, const std::string& why) {
    skipped_.push_back(printable(path.lexically_relative(top_).string()) + ": " + why);
  }

  const std::vector<NamedSet>& sets_;
  const BlockIndex& index_;
  fs::path top_;
  std::string unpack_dir_;
  std::vector<std::string>& skipped_;
  UnpackLimits limits_;
  StudentNames names_;
  std::size_t unpacked_ = 0;                        // files written under unpack_dir_
  std::vector<std::vector<Handed>> groups_;         // by student
  std::vector<std::pair<Handed, fs::path>> loose_;  // in no student's folder
};

void Collector::unpack(const Handed& file, std::optional<std::size_t> owner,
                       const fs::path& where) {
  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  archive_read_support_format_tar(in);
  archive_read_support_filter_gzip(in);
  archive_read_support_filter_bzip2(in);
  archive_read_support_filter_xz(in);
  std::vector<Handed> inside;
  std::string problem;
  std::error_code ec;
  std::uintmax_t packed = fs::file_size(file.path, ec);
  std::size_t allowed = static_cast<std::size_t>(
      std::min<std::uintmax_t>(limits_.total, (ec ? 0 : packed) * limits_.ratio));
  std::size_t total = 0, entries = 0;
  if (archive_read_open_filename(in, file.path.c_str(), 1 << 16) != ARCHIVE_OK) {
    problem = std::string("not an archive that can be read: ") + archive_error_string(in);
  }
  struct archive_entry* entry = nullptr;
  while (problem.empty()) {
    int status = archive_read_next_header(in, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      problem = std::string("cannot be read: ") + archive_error_string(in);
      break;
    }
    if (++entries > limits_.entries) {
      problem = "holds more than " + std::to_string(limits_.entries) + " entries";
      break;
    }
    const char* name = archive_entry_pathname(entry);
    std::string shown = file.shown + ":" + printable(name ? name : "");
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
      skipped_.push_back(shown + ": not a plain file (a link or a device); not unpacked");
      continue;
    }
    // A numbered file of the grader's own: nothing of the entry's path is
    // used, so none can lead out of the folder or through a link.
    std::string path;
    Fd out;
    do {
      path = unpack_dir_ + "/" + std::to_string(unpacked_++);
      out = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    } while (out.get() < 0 && errno == EEXIST);
    if (out.get() < 0) {
      problem = "cannot unpack " + shown + ": " + std::strerror(errno);
      break;
    }
    char buffer[1 << 16];
    for (;;) {
      la_ssize_t got = archive_read_data(in, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        problem = std::string("cannot be read: ") + archive_error_string(in);
        break;
      }
      total += static_cast<std::size_t>(got);
      if (total > allowed) {
        problem = "unpacks to more than " + std::to_string(allowed) + " bytes (" +
                  std::to_string(limits_.ratio) + " times its size, at most " +
                  std::to_string(limits_.total >> 20) + " MiB)";
        break;
      }
      if (::write(out.get(), buffer, static_cast<std::size_t>(got)) != got) {
        problem = "cannot unpack " + shown + ": " + std::strerror(errno);
        break;
      }
    }
    inside.push_back({path, shown});
  }
  archive_read_free(in);
  if (!problem.empty()) {
    // None of it is graded: what it held so far is only part of it.
    for (const Handed& part : inside) ::unlink(part.path.c_str());
    skipped_.push_back(file.shown + ": " + problem + "; not unpacked");
    return;
  }
  for (const Handed& part : inside) {
    // An archive inside an archive is listed, not unpacked.
    if (owner) {
      groups_[*owner].push_back(part);
    } else {
      loose_.push_back({part, where.parent_path()});
    }
  }
}

std::vector<Submission> Collector::finish() {
  std::vector<std::optional<Submission>> chosen(sets_.size());
  auto base_name = [](const std::string& shown) {
    std::size_t cut = shown.find_last_of("/:");
    return cut == std::string::npos ? shown : shown.substr(cut + 1);
  };
  // Which of a group's files is the build: one that holds a block, the
  // student's own first; else a file that looks like a program.
  for (std::size_t s = 0; s < sets_.size(); ++s) {
    const std::vector<Handed>& files = groups_[s];
    if (files.empty()) continue;
    std::optional<std::size_t> best;
    int best_rank = 0;
    std::string dll;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (base_name(files[i].shown) == kWindowsDll) dll = files[i].path;
    // A lone file is the student's answer whatever it looks like, and is
    // read once, when it is graded.
    const std::size_t dlls = dll.empty() ? 0 : 1;
    for (std::size_t i = 0; i < files.size() && files.size() - dlls > 1; ++i) {
      if (files[i].path == dll) continue;
      int rank = 0;
      std::error_code ec;
      if (fs::file_size(files[i].path, ec) <= kLargestFile && !ec) {
        MappedFile mapped(files[i].path);
        std::vector<BlockMatch> found = index_.find(mapped.view());
        bool own = std::any_of(found.begin(), found.end(),
                               [&](const BlockMatch& m) { return m.set == s; });
        rank = own ? 3 : !found.empty() ? 2 : is_executable(mapped.view().substr(0, 4)) ? 1 : 0;
      }
      if (rank > best_rank) {
        best_rank = rank;
        best = i;
      }
    }
    if (!best && files.size() - dlls == 1) {
      for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].path != dll) best = i;
    }
    std::string others;
    std::size_t listed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if ((best && i == *best) || files[i].path == dll) continue;
      if (listed++ < 10) others += (others.empty() ? "" : ", ") + files[i].shown;
    }
    if (listed > 10) others += " and " + std::to_string(listed - 10) + " more";
    if (!best) {
      skipped_.push_back(sets_[s].name + ": no executable among what was handed in (" + others +
                         ")");
      continue;
    }
    chosen[s] = Submission{files[*best].path, dll, s, "handed in as " + files[*best].shown, others};
  }
  // Files in no student's folder: placed by whose block they hold.
  for (const auto& [file, folder] : loose_) {
    if (base_name(file.shown) == kWindowsDll) continue;
    std::error_code ec;
    if (fs::file_size(file.path, ec) > kLargestFile || ec) {
      skipped_.push_back(file.shown + ": in no student's folder, and too large to look at");
      continue;
    }
    MappedFile mapped(file.path);
    Identity id = identify(mapped.view(), sets_, index_);
    if (id.kind != Identity::kOne) {
      skipped_.push_back(file.shown + ": in no student's folder, and holds no one build's block");
      continue;
    }
    if (chosen[id.set]) {
      skipped_.push_back(file.shown + ": the build of " + sets_[id.set].name +
                         ", who handed in another file; not graded");
      continue;
    }
    chosen[id.set] = Submission{
        file.path, "", id.set,
        "handed in as " + file.shown + ", placed by its content alone: no student's folder", ""};
  }
  std::vector<Submission> submissions;
  for (auto& submission : chosen)
    if (submission) submissions.push_back(std::move(*submission));
  return submissions;
}

}  // namespace

StudentNames::StudentNames(const std::vector<NamedSet>& sets) {
  for (std::size_t i = 0; i < sets.size(); ++i) {
    by_token_[sets[i].name].push_back(i);
    by_token_[sets[i].set.student_id].push_back(i);
  }
}

std::vector<std::size_t> StudentNames::in(std::string_view text) const {
  // Every stretch of `text` that starts and ends at a token's edge is
  // looked up, rather than every student searched for: a folder name has
  // few tokens, a course many students.
  std::vector<std::size_t> starts, ends;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_alnum(text[i])) continue;
    if (i == 0 || !is_alnum(text[i - 1])) starts.push_back(i);
    if (i + 1 == text.size() || !is_alnum(text[i + 1])) ends.push_back(i + 1);
  }
  std::vector<std::size_t> named;
  for (std::size_t s : starts) {
    for (std::size_t e : ends) {
      if (e <= s) continue;
      auto found = by_token_.find(std::string(text.substr(s, e - s)));
      if (found != by_token_.end())
        named.insert(named.end(), found->second.begin(), found->second.end());
    }
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

std::vector<Submission> collect_submissions(const std::string& dir,
                                            const std::vector<NamedSet>& sets,
                                            const BlockIndex& index, const std::string& unpack_dir,
                                            std::vector<std::string>& skipped,
                                            const UnpackLimits& limits) {
  Collector collector(sets, index, unpack_dir, skipped, limits);
  collector.visit_top(dir);
  return collector.finish();
}

}  // namespace login_check
