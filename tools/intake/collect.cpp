#include "intake/collect.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/windows_dll.h"
#include "inspect/executable.h"
#include "inspect/handback.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDeepest = 8;  // folders below the submissions folder
constexpr std::size_t kListed = 10;  // other files named in a row's details
// Archives opened inside archives: a zip of a zip, as students hand in, is
// read; deeper ones are named, not opened.
constexpr std::size_t kNestedArchives = 3;

// One file handed in: where it is, and how it is named in messages.
struct Handed {
  std::string path;
  std::string shown;      // from the submissions folder down, as it is named there
  std::string problem;    // an archive that cannot be unpacked: why
  bool unpacked = false;  // one of the grader's numbered files
  // When it was handed in, as Submission::when, and where that was read.
  std::string when, when_from;
  // The entry at the top of the submissions folder it came from (itself,
  // for a file there), as Submission::tops.
  std::string top;
  // A Canvas text entry: the student's typed answer, in Canvas's page.
  bool canvas_text = false;
  // What the platform's name says of it beyond whose it is.
  std::string mark;
};

// "YYYY-MM-DD HH:MM:SS" in UTC; empty for no time.
}  // namespace

std::string utc_time(std::int64_t seconds) {
  if (seconds <= 0) return {};
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

namespace {

// The platform's attempt time in the name, else the file's own time.
void date(Handed& file, std::int64_t mtime, const char* whose_time) {
  file.when = attempt_time_in_name(file.shown);
  file.when_from = "the attempt time in its name";
  if (file.when.empty()) {
    file.when = utc_time(mtime);
    file.when_from = file.when.empty() ? "" : whose_time;
  }
}

// Compressors that may wrap a lone file rather than an archive.
bool is_compressed(std::string_view head) {
  for (std::string_view magic :
       {std::string_view("\x1f\x8b"), std::string_view("BZh"),
        std::string_view("\xfd"
                         "7zXZ"),
        std::string_view("\x28\xb5\x2f\xfd"), std::string_view("LZIP"),
        std::string_view("\x04\x22\x4d\x18"), std::string_view("\x1f\x9d")}) {
    if (head.starts_with(magic)) return true;
  }
  return false;
}

std::string base_name(const std::string& shown) {
  std::size_t cut = shown.find_last_of("/:");
  return cut == std::string::npos ? shown : shown.substr(cut + 1);
}

bool is_dll(const std::string& shown) { return lower_case(base_name(shown)) == kWindowsDll; }
bool is_linux_library(const std::string& shown) { return base_name(shown) == kLinuxCrypto; }

// A libarchive reader of every archive format it knows, compressed by any
// filter it knows; `raw` reads a compressed lone file as one entry instead.
struct ArchiveReader {
  struct archive* in = archive_read_new();
  explicit ArchiveReader(bool raw) {
    if (raw) {
      archive_read_support_format_raw(in);
    } else {
      // Every format but mtree, a text listing of files rather than their
      // contents, which would take a student's notes for an archive.
      archive_read_support_format_7zip(in);
      archive_read_support_format_ar(in);
      archive_read_support_format_cab(in);
      archive_read_support_format_cpio(in);
      archive_read_support_format_iso9660(in);
      archive_read_support_format_lha(in);
      archive_read_support_format_rar(in);
      archive_read_support_format_rar5(in);
      archive_read_support_format_tar(in);
      archive_read_support_format_warc(in);
      archive_read_support_format_xar(in);
      archive_read_support_format_zip(in);
    }
    archive_read_support_filter_all(in);
  }
  ~ArchiveReader() { archive_read_free(in); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  std::string error() const {
    const char* text = archive_error_string(in);
    return text ? text : "unknown error";
  }
};

class Collector {
 public:
  Collector(const std::vector<NamedSet>& sets, const BlockIndex& index, std::string unpack_dir,
            std::vector<std::string>& skipped, const UnpackLimits& limits, const Aliases& aliases,
            const CoursePart& part)
      : sets_(sets),
        index_(index),
        unpack_dir_(std::move(unpack_dir)),
        skipped_(skipped),
        limits_(limits),
        part_(part),
        names_(sets, aliases),
        groups_(sets.size()) {}

  void visit_top(const std::string& dir) {
    if (!fs::is_directory(dir)) throw Error("option --submissions: " + dir + " is not a folder");
    top_ = dir;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      names.push_back(entry.path().filename().string());
    place_canvas_users(names);
    refuse_if_by_team(dir);
    say_if_anonymous(dir);
    visit_folder(dir, std::nullopt, 0);
  }

  // A team assignment's download has a folder a group (GROUP_ID_...),
  // shaped like a person's, and one "Default group_..." for the members of
  // no group, which tells it: a group's file is one member's build, and
  // is never credited to a member by a name in the group's.
  void refuse_if_by_team(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Default group_assignsubmission_"))
        throw Error("option --submissions: " + printable(entry.path().string()) +
                    ": the download of a team assignment (a folder a group): each student's "
                    "build is their own, so a group's one hand-in cannot be graded for its "
                    "members; set the assignment's \"Students submit in groups\" to No and "
                    "download the submissions again");
    }
  }

  // A download that hides who handed in what (blind marking: folders
  // "Participant_NUMBER_assignsubmission_..."; Canvas's anonymous
  // "anon_ID_...") names no one: said once, with what places such a
  // download, rather than left to a row per folder.
  void say_if_anonymous(const fs::path& dir) {
    std::size_t anonymous = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      std::optional<CanvasName> canvas = canvas_name_in(name);
      if ((name.starts_with("Participant_") && !platform_number_in(name).empty()) ||
          (canvas && canvas->sortable.empty()))
        ++anonymous;
    }
    if (anonymous)
      skipped_.push_back(std::to_string(anonymous) +
                         " entries of an anonymous download (blind marking): nothing in their "
                         "names says who handed them in, so each is placed by a --names line for "
                         "its number (\"NUMBER<TAB>SET\", \"anon_ID<TAB>SET\") or by its "
                         "content alone, which needs a look; reveal the identities on the "
                         "platform and download again to grade by name");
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
      throw_if_interrupted();
      std::string name = entry.path().filename();
      std::optional<CanvasName> canvas = depth == 0 ? canvas_name_in(name) : std::nullopt;
      std::optional<std::size_t> its =
          owner ? owner : owner_named(name, canvas, entry.path().string());
      // Another part's student: that part looks at it, this one never.
      if (its && !part_.holds(*its)) continue;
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
        const fs::path relative = entry.path().lexically_relative(top_);
        Handed file{entry.path(), relative.string(),          "",    false, {},
                    {},           relative.begin()->string(), false, {}};
        struct stat st {};
        date(file, ::lstat(entry.path().c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0,
             "its file's time");
        if (canvas) mark_canvas(file, *canvas);
        if (!its && depth == 0 && read_download(file)) continue;
        add_file(file, its, entry.path());
      } else {
        skip(entry.path(), "not a file or a folder");
      }
    }
  }

  // The student an entry at the top of the submissions folder (or of a
  // download's zip) names: by its Canvas user, else by a whole word of its
  // name; none where it names no one, or several (said, at `where`).
  std::optional<std::size_t> owner_named(const std::string& name,
                                         const std::optional<CanvasName>& canvas,
                                         const std::string& where) {
    // Canvas's name for the person, never the file name the student chose
    // after it, which may name anyone.
    if (canvas) return canvas_owners_[canvas->user];
    std::vector<std::size_t> named = names_.in(name);
    if (named.size() == 1) return named[0];
    if (named.size() > 1) {
      std::string who;
      for (std::size_t i : named) who += (who.empty() ? "" : ", ") + sets_[i].name;
      skip(where, "names more than one student (" + who +
                      "); what it holds is placed by its content alone");
    }
    return std::nullopt;
  }

  // What a Canvas name says of its file beyond whose it is.
  static void mark_canvas(Handed& file, const CanvasName& canvas) {
    file.canvas_text = canvas.kind == CanvasName::kText;
    if (canvas.late) file.mark = " (late, as Canvas marks it)";
    // Canvas numbers what it is given as it comes: of two uploads of one
    // user, the larger id is the later (its second file of one name it
    // calls NAME-1). A fact of the platform's, as an attempt time in a
    // name is.
    if (!canvas.attachment.empty() && canvas.attachment.size() <= 12) {
      file.when = "upload " + std::string(12 - canvas.attachment.size(), '0') + canvas.attachment;
      file.when_from = "Canvas's upload number in its name";
    }
  }

  // A platform's bulk download put in as the zip it came as: its entries'
  // first names are the download's folders (or, for Canvas, its files),
  // each read as that entry of the submissions folder would be, so that
  // each is its own student's hand-in. False, with nothing taken, for an
  // archive that is no such download (its first names hold no platform's
  // folder): it is a hand-in of its own.
  bool read_download(const Handed& zip) {
    if (!looks_like_archive(read_head(zip.path))) return false;
    std::vector<Handed> inside;
    std::string problem;
    share_ = &shares_["top " + zip.shown];
    entries_ = 0;
    // What was unpacked to look goes again, its share of the disk given
    // back, where the zip is a hand-in of its own after all.
    auto give_back = [&] {
      for (const Handed& part : inside) *share_ -= std::min(*share_, remove_unpacked(part.path));
      return false;
    };
    auto first_of = [&](const Handed& part) {
      std::string entry = part.shown.substr(std::min(part.shown.size(), zip.shown.size() + 1));
      return entry.substr(0, entry.find('/'));
    };
    std::set<std::string> firsts;
    bool platform = false;
    auto look = [&] {
      for (const Handed& part : inside) {
        const std::string first = first_of(part);
        firsts.insert(first);
        platform = platform || !platform_number_in(first).empty() || canvas_name_in(first);
      }
      return firsts.size() > 1 && platform;
    };
    // The platform made the zip, of the whole class: it may hold what many
    // students' hand-ins hold, within what the run may unpack at all. What
    // each student's own archives in it hold is held to their share.
    const UnpackLimits usual = limits_;
    limits_.entries = usual.entries * 100;
    limits_.total = limits_.student_total = usual.run_total;
    const bool whole = unpack(zip, false, inside, problem);
    limits_ = usual;
    if (!whole) {
      if (!look()) return give_back();
      give_back();
      Handed refused = zip;
      refused.problem = "a platform's download as its zip, which could not be read whole here (" +
                        problem + "); unzip it into the submissions folder and grade again";
      place(refused, std::nullopt, top_ / zip.shown);
      return true;
    }
    if (!look()) return give_back();
    skipped_.push_back(printable(zip.shown) + ": a platform's download as its zip; each of its " +
                       std::to_string(firsts.size()) +
                       " folders and files is read as the download's own");
    place_canvas_users({firsts.begin(), firsts.end()});
    for (Handed part : inside) {
      const std::string first = first_of(part);
      std::optional<CanvasName> canvas = canvas_name_in(first);
      std::optional<std::size_t> its = owner_named(first, canvas, zip.shown + ":" + first);
      if (its && !part_.holds(*its)) {
        *share_ -= std::min(*share_, remove_unpacked(part.path));
        continue;
      }
      part.top = first;
      if (canvas) mark_canvas(part, *canvas);
      // Placed, and its archives opened, as the folder it was in the
      // download would be had it been unzipped: against its student's
      // share, three deep.
      add_file(part, its, top_ / first);
    }
    return true;
  }

  void place(const Handed& file, std::optional<std::size_t> owner, const fs::path& where) {
    if (owner) {
      groups_[*owner].push_back(file);
    } else {
      // A row of its own, if it comes to that, is named after the folder
      // (or file) at the top of the submissions folder that held it.
      fs::path relative = where.lexically_relative(top_);
      loose_.push_back({file, relative.empty() ? std::string() : relative.begin()->string()});
    }
  }

  // `nesting`: how many archives `file` came out of.
  void add_file(const Handed& file, std::optional<std::size_t> owner, const fs::path& where,
                std::size_t nesting = 0) {
    // Nothing of it was unpacked (a link in an archive): only said.
    if (!file.problem.empty()) {
      place(file, owner, where);
      return;
    }
    std::string head = read_head(file.path);
    if (!looks_like_program(head) && !head.empty()) {
      if (nesting == 0) {
        // Whose share of the disk what it holds counts against, and the
        // entries it may hold, the archives inside it counted.
        fs::path relative = where.lexically_relative(top_);
        share_ = &shares_[owner ? "student " + std::to_string(*owner)
                                : "top " + (relative.empty() ? std::string()
                                                             : relative.begin()->string())];
        entries_ = 0;
      }
      if (nesting >= kNestedArchives && looks_like_archive(head)) {
        Handed kept = file;
        kept.problem = "an archive inside " + std::to_string(nesting) + " archives; not opened";
        place(kept, owner, where);
        return;
      }
      std::vector<Handed> inside;
      std::string problem;
      if (unpack(file, false, inside, problem) ||
          (is_compressed(head) && problem.empty() && unpack(file, true, inside, problem))) {
        // What it held takes its place: an archive unpacked from another
        // is removed once opened, as nothing of it is graded but that.
        if (file.unpacked) *share_ -= std::min(*share_, remove_unpacked(file.path));
        for (const Handed& part : inside) add_file(part, owner, where, nesting + 1);
        return;
      }
      if (!problem.empty()) {
        Handed refused = file;
        refused.problem = problem;
        place(refused, owner, where);
        return;
      }
    }
    place(file, owner, where);
  }

  // Enough of a file to tell what kind it is.
  static std::string read_head(const std::string& path) { return read_at_most(path, 512); }

  // Unpacks `file` into numbered files: true with them in `inside` when it
  // is an archive that could be read whole; false with `problem` empty when
  // it is no archive, and saying why when it is one that cannot be read.
  bool unpack(const Handed& file, bool raw, std::vector<Handed>& inside, std::string& problem);
  bool unpack_entries(ArchiveReader& reader, const Handed& file, std::vector<Handed>& inside,
                      std::string& problem);

  void skip(const fs::path& path, const std::string& why) {
    skipped_.push_back(printable(path.lexically_relative(top_).string()) + ": " + why);
  }

  // The bytes it took, 0 when it could not be removed.
  std::size_t remove_unpacked(const std::string& path) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    if (::unlink(path.c_str()) != 0 || ec) return 0;
    live_ -= std::min<std::size_t>(live_, size);
    return static_cast<std::size_t>(size);
  }

  // Which student each Canvas user of the download's files is, by a
  // --names line for the user id, else by the sortable name; none where
  // neither tells, or where two users would be one student.
  void place_canvas_users(const std::vector<std::string>& names);

  // Which of a student's files is the build; the others listed.
  Submission choose(std::size_t student, std::vector<Handed>& files);
  // A student's files by what each is for: the answer typed online, the
  // libcrypto each platform's build loads, and the rest, among which the
  // build is.
  struct Sorted {
    std::optional<std::size_t> online_text, windows_library, linux_library;
    std::vector<std::size_t> candidates;
  };
  static Sorted sorted(const std::vector<Handed>& files);
  // What `chosen` says where nothing of it can be run.
  static void say_nothing_runs(Submission& chosen, const std::vector<Handed>& files,
                               std::optional<std::size_t> shown, std::optional<std::size_t> dll);
  // A script beside a Linux build, with the other files of the hand-in:
  // into chosen.launcher and launched_with.
  static std::optional<std::size_t> find_launcher(Submission& chosen,
                                                  const std::vector<Handed>& files,
                                                  std::size_t build);
  // `file` as the build `chosen` is graded on.
  static void take_build(Submission& chosen, const Handed& file);
  // Each of the student's own builds but the chosen one, an attempt of
  // its own.
  void add_attempts(std::size_t student, const std::vector<Handed>& files,
                    const std::vector<std::size_t>& own_builds, std::size_t best,
                    const Submission& chosen);
  // The best of `candidates` for `student`'s build, with what searching it
  // found in `chosen`; none when no file can be run.
  // `own_builds`: every candidate that holds the student's own block.
  std::optional<std::size_t> pick(std::size_t student, const std::vector<Handed>& files,
                                  const std::vector<std::size_t>& candidates, Submission& chosen,
                                  std::vector<std::size_t>& own_builds) const;
  // The first kListed of `candidates` but `shown`, each with why it could
  // not be read, and how many more.
  static std::string others_than(const std::vector<Handed>& files,
                                 const std::vector<std::size_t>& candidates,
                                 std::optional<std::size_t> shown);
  // Files in no student's folder: each placed by whose block it holds where
  // that student handed in nothing of their own (into `chosen`), else
  // returned for a row of its own.
  std::vector<Submission> place_loose(std::vector<std::optional<Submission>>& chosen);
  // A folder (or archive) at the top that names no one is one hand-in:
  // where what it holds is one student's build by content, and no other
  // student's, all of it goes to that student's row (into `chosen`), its
  // other files listed there, unless they handed in a folder of their
  // own. The files so placed, by their place in loose_.
  std::vector<bool> place_loose_folders(std::vector<std::optional<Submission>>& chosen);
  Submission loose_submission(const Handed& file, const std::string& top,
                              std::size_t sequence) const;
  // Removes what was unpacked and is not among `submissions`.
  void drop_ungraded(const std::vector<Submission>& submissions);
  // Copies the current entry's bytes to `out`, within the limits; false
  // with `problem` when the archive is refused.
  bool copy_entry(ArchiveReader& reader, int out, std::size_t& total, std::size_t allowed,
                  std::string& problem);
  int rank(const Handed& file, std::size_t student, Submission& searched) const;

  const std::vector<NamedSet>& sets_;
  const BlockIndex& index_;
  fs::path top_;
  std::string unpack_dir_;
  std::vector<std::string>& skipped_;
  UnpackLimits limits_;
  CoursePart part_;
  StudentNames names_;
  std::size_t unpacked_ = 0;  // files written under unpack_dir_
  std::size_t live_ = 0;      // bytes of them still on disk
  // Of those, each student's (or each top entry's), and the one unpacked now.
  std::map<std::string, std::size_t> shares_;
  std::size_t* share_ = nullptr;
  std::size_t entries_ = 0;                  // read from the archive at the top and those in it
  std::vector<std::vector<Handed>> groups_;  // by student
  std::map<std::size_t, std::vector<Submission>> attempts_;  // the other builds, by student
  std::vector<std::pair<Handed, std::string>> loose_;        // in no student's folder, and its top
  std::map<std::string, std::optional<std::size_t>> canvas_owners_;  // by Canvas user
};

void Collector::place_canvas_users(const std::vector<std::string>& names) {
  std::map<std::string, std::string> sortable_of;  // by user, as its files name it
  for (const std::string& name : names) {
    if (std::optional<CanvasName> canvas = canvas_name_in(name))
      if (!canvas_owners_.count(canvas->user)) sortable_of.emplace(canvas->user, canvas->sortable);
  }
  std::map<std::size_t, std::vector<std::string>> users_of;  // by student, placed by name
  for (const auto& [user, sortable] : sortable_of) {
    std::optional<std::size_t>& owner = canvas_owners_[user];
    if (std::vector<std::size_t> named = names_.exactly(user); named.size() == 1) {
      owner = named[0];
      continue;
    }
    std::vector<std::size_t> named =
        sortable.empty() ? std::vector<std::size_t>{} : names_.sortable(sortable);
    if (named.size() == 1) {
      owner = named[0];
      users_of[named[0]].push_back(user);
    } else {
      std::string who;
      for (std::size_t i : named) who += (who.empty() ? "" : ", ") + sets_[i].name;
      skipped_.push_back("Canvas user " + printable(user) +
                         (sortable.empty() ? "" : " (" + printable(sortable) + ")") +
                         (named.empty() ? " is no student by name"
                                        : " names more than one student (" + who + ")") +
                         "; its files are placed by their content alone (a --names line \"" +
                         printable(user) + "<TAB>SET\" says whose they are)");
    }
  }
  // Two users of one name are two people: neither is taken for the
  // student without a --names line for their id.
  for (const auto& [student, users] : users_of) {
    if (users.size() < 2) continue;
    std::string all;
    for (const std::string& user : users) {
      all += (all.empty() ? "" : ", ") + printable(user);
      canvas_owners_[user].reset();
    }
    skipped_.push_back("Canvas users " + all + " all have the name of " + sets_[student].name +
                       "; their files are placed by their content alone (a --names line "
                       "\"USERID<TAB>SET\" says whose they are)");
  }
}

bool Collector::unpack(const Handed& file, bool raw, std::vector<Handed>& inside,
                       std::string& problem) {
  ArchiveReader reader(raw);
  if (archive_read_open_filename(reader.in, file.path.c_str(), 1 << 16) != ARCHIVE_OK) {
    // No format knew it: not an archive, unless its first bytes say it is
    // one that could not be read (damaged on the way, say). A compressed
    // lone file is tried once more, as one entry, before that is said.
    std::string head = read_head(file.path);
    if (looks_like_archive(head) && (raw || !is_compressed(head)))
      problem = "an archive that cannot be read: " + reader.error();
    return false;
  }
  // Read raw, anything is one entry: a file is only taken for what it
  // holds when a filter did undo a compression.
  if (raw && archive_filter_count(reader.in) <= 1) {
    problem = "an archive that cannot be read: its first bytes say it is compressed, and it is not";
    return false;
  }
  if (unpack_entries(reader, file, inside, problem)) return true;
  // None of it is graded: what it held so far is only part of it, and
  // gives its share back.
  for (const Handed& part : inside) {
    std::size_t freed = remove_unpacked(part.path);
    *share_ -= std::min(*share_, freed);
  }
  inside.clear();
  // A format knew its first bytes: an archive, one that cannot be read.
  if (problem.empty()) problem = "an archive that cannot be read";
  return false;
}

bool Collector::unpack_entries(ArchiveReader& reader, const Handed& file,
                               std::vector<Handed>& inside, std::string& problem) {
  std::error_code ec;
  std::uintmax_t packed = fs::file_size(file.path, ec);
  std::size_t allowed = static_cast<std::size_t>(
      std::min<std::uintmax_t>(limits_.total, (ec ? 0 : packed) * limits_.ratio));
  std::size_t total = 0;
  struct archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader.in, &entry);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      problem = "an archive that cannot be read (" +
                std::string(archive_format_name(reader.in) ? archive_format_name(reader.in)
                                                           : "unknown format") +
                "): " + reader.error();
      return false;
    }
    if (++entries_ > limits_.entries) {
      problem =
          "an archive of more than " + std::to_string(limits_.entries) + " entries; not unpacked";
      return false;
    }
    // A zip flags its UTF-8 names, which the C locale gives only as UTF-8.
    const char* name = archive_entry_pathname(entry);
    if (!name) name = archive_entry_pathname_utf8(entry);
    std::string shown = file.shown + ":" + (name ? name : "");
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
      skipped_.push_back(printable(shown) +
                         ": not a plain file (a link or a device); not unpacked");
      // Said in the student's row too: it is part of what they handed in.
      inside.push_back({"",
                        shown,
                        "a link or a device in the archive, not unpacked",
                        false,
                        {},
                        {},
                        file.top,
                        false,
                        file.mark});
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
    if (out.get() < 0)
      throw Error("cannot unpack into " + unpack_dir_ + ": " + std::strerror(errno));
    inside.push_back({path, shown, "", true, {}, {}, file.top, false, file.mark});
    date(inside.back(), archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0,
         "its time in the archive");
    if (!copy_entry(reader, out.get(), total, allowed, problem)) return false;
  }
}

bool Collector::copy_entry(ArchiveReader& reader, int out, std::size_t& total, std::size_t allowed,
                           std::string& problem) {
  char buffer[1 << 16];
  for (;;) {
    throw_if_interrupted();
    la_ssize_t got = archive_read_data(reader.in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      problem = "an archive that cannot be read: " + reader.error();
      return false;
    }
    auto size = static_cast<std::size_t>(got);
    total += size;
    if (total > allowed) {
      problem = "an archive that unpacks to more than " + std::to_string(allowed) + " bytes (" +
                std::to_string(limits_.ratio) + " times its size, at most " +
                std::to_string(limits_.total >> 20) + " MiB); not unpacked";
      return false;
    }
    if (*share_ + size > limits_.student_total) {
      problem = "not unpacked: it and the archives handed in beside it would unpack to more than " +
                std::to_string(limits_.student_total >> 20) + " MiB";
      return false;
    }
    if (live_ + size > limits_.run_total) {
      problem = "not unpacked: the run's files unpacked and not yet graded would pass " +
                std::to_string(limits_.run_total >> 20) + " MiB";
      return false;
    }
    if (::write(out, buffer, size) != got) {
      throw Error("cannot unpack into " + unpack_dir_ + ": " + std::strerror(errno));
    }
    live_ += size;
    *share_ += size;
  }
}

int Collector::rank(const Handed& file, std::size_t student, Submission& searched) const {
  if (!file.problem.empty()) return -1;
  std::error_code ec;
  // Too large to search: still a program, said so when it is graded.
  if (fs::file_size(file.path, ec) > kLargestFile || ec)
    return looks_like_program(read_head(file.path)) ? 1 : 0;
  MappedFile mapped(file.path);
  searched.searched = true;
  searched.blocks = index_.find(mapped.view(), &searched.cut_short);
  bool own = std::any_of(searched.blocks.begin(), searched.blocks.end(),
                         [&](const BlockMatch& m) { return m.set == student; });
  return own                                              ? 3
         : !searched.blocks.empty()                       ? 2
         : looks_like_program(mapped.view().substr(0, 4)) ? 1
                                                          : 0;
}

std::optional<std::size_t> Collector::pick(std::size_t student, const std::vector<Handed>& files,
                                           const std::vector<std::size_t>& candidates,
                                           Submission& chosen,
                                           std::vector<std::size_t>& own_builds) const {
  std::size_t readable = static_cast<std::size_t>(
      std::count_if(candidates.begin(), candidates.end(),
                    [&](std::size_t i) { return files[i].problem.empty(); }));
  // A lone program is the student's answer whatever its name, and is read
  // once, when it is graded. A file that is no program is never one: it is
  // listed, said what it is, and never run.
  if (readable == 1 && candidates.size() == 1 &&
      looks_like_program(read_head(files[candidates[0]].path)))
    return candidates[0];
  std::optional<std::size_t> best;
  int best_rank = 0;
  for (std::size_t i : candidates) {
    Submission searched;
    int r = rank(files[i], student, searched);
    if (r == 3) own_builds.push_back(i);
    if (r > best_rank) {
      best_rank = r;
      best = i;
      chosen.searched = searched.searched;
      chosen.cut_short = searched.cut_short;
      chosen.blocks = std::move(searched.blocks);
    }
  }
  return best;
}

std::string Collector::others_than(const std::vector<Handed>& files,
                                   const std::vector<std::size_t>& candidates,
                                   std::optional<std::size_t> shown) {
  std::string others;
  std::size_t listed = 0;
  for (std::size_t i : candidates) {
    if (shown && i == *shown) continue;
    if (listed++ < kListed) {
      others += (others.empty() ? "" : ", ") + files[i].shown;
      others +=
          " (" +
          (files[i].problem.empty() ? kind_of_file(read_head(files[i].path)) : files[i].problem) +
          ")";
    }
  }
  if (listed > kListed) others += " and " + std::to_string(listed - kListed) + " more";
  return others;
}

Collector::Sorted Collector::sorted(const std::vector<Handed>& files) {
  // The libcrypto a build loads, for either platform: never the build
  // itself, and beside it only for a build of its platform.
  Sorted sorted;
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool readable = files[i].problem.empty();
    if (!sorted.online_text && readable &&
        (lower_case(base_name(files[i].shown)) == kOnlineTextFile || files[i].canvas_text))
      sorted.online_text = i;
    else if (!sorted.windows_library && readable && is_dll(files[i].shown))
      sorted.windows_library = i;
    else if (!sorted.linux_library && readable && is_linux_library(files[i].shown))
      sorted.linux_library = i;
    else
      sorted.candidates.push_back(i);
  }
  return sorted;
}

void Collector::say_nothing_runs(Submission& chosen, const std::vector<Handed>& files,
                                 std::optional<std::size_t> shown, std::optional<std::size_t> dll) {
  if (shown) {
    chosen.problem = files[*shown].problem;
    chosen.found_as = "handed in as " + files[*shown].shown;
  } else {
    chosen.problem = "no program among what was handed in";
    chosen.found_as =
        "handed in: " + (chosen.others.empty() && dll ? files[*dll].shown : chosen.others);
    chosen.others.clear();
  }
}

void Collector::take_build(Submission& chosen, const Handed& file) {
  chosen.file = file.path;
  chosen.shown = file.shown + file.mark;
  chosen.found_as = "handed in as " + chosen.shown;
  chosen.when = file.when;
  chosen.when_from = file.when_from;
  if (file.unpacked) chosen.unpacked.push_back(file.path);
}

void Collector::add_attempts(std::size_t student, const std::vector<Handed>& files,
                             const std::vector<std::size_t>& own_builds, std::size_t best,
                             const Submission& chosen) {
  for (std::size_t i : own_builds) {
    if (i == best) continue;
    Submission attempt;
    attempt.own = student;
    attempt.tops = chosen.tops;
    take_build(attempt, files[i]);
    attempt.others = chosen.others;
    attempt.dll = chosen.dll;
    attempt.dll_name = chosen.dll_name;
    attempt.attempts = own_builds.size();
    attempt.attempt = attempts_[student].size() + 1;
    attempts_[student].push_back(std::move(attempt));
  }
}

Submission Collector::choose(std::size_t student, std::vector<Handed>& files) {
  Submission chosen;
  chosen.own = student;
  for (const Handed& file : files)
    if (std::find(chosen.tops.begin(), chosen.tops.end(), file.top) == chosen.tops.end())
      chosen.tops.push_back(file.top);
  auto [online_text, windows_library, linux_library, candidates] = sorted(files);
  if (online_text) {
    chosen.online_text = files[*online_text].path;
    chosen.online_text_canvas = files[*online_text].canvas_text;
    if (files[*online_text].unpacked) chosen.unpacked.push_back(chosen.online_text);
    // Only an answer typed online: nothing to run.
    if (candidates.empty() && !windows_library && !linux_library) {
      chosen.answer_only = true;
      chosen.found_as = "an answer typed online (" + files[*online_text].shown + ")";
      return chosen;
    }
  }
  std::vector<std::size_t> own_builds;
  std::optional<std::size_t> best = pick(student, files, candidates, chosen, own_builds);
  // A build named .exe is a Windows one, whatever its bytes say (a
  // stand-in, or one damaged on the way).
  const bool windows = best && (read_head(files[*best].path).starts_with("MZ") ||
                                lower_case(files[*best].shown).ends_with(".exe"));
  std::optional<std::size_t> dll = windows ? windows_library : linux_library;
  // The other platform's is listed with the rest.
  if (std::optional<std::size_t> other = windows ? linux_library : windows_library) {
    candidates.push_back(*other);
    std::sort(candidates.begin(), candidates.end());
  }
  if (!best && !dll) dll = windows_library;
  // Said in the student's row when none of it can be run: what they
  // handed in is theirs to hear about, not a line on the grader's terminal.
  // The first archive that could not be read stands for it, if any.
  std::optional<std::size_t> shown = best;
  if (!best) {
    chosen.searched = false;
    chosen.blocks.clear();
    auto unreadable = std::find_if(candidates.begin(), candidates.end(),
                                   [&](std::size_t i) { return !files[i].problem.empty(); });
    if (unreadable != candidates.end()) shown = *unreadable;
  }
  // Several builds of the student's own are attempts, each graded: none
  // of them is among the files listed as not run.
  if (own_builds.size() > 1)
    std::erase_if(candidates, [&](std::size_t i) {
      return i != *best && std::count(own_builds.begin(), own_builds.end(), i);
    });
  // A script beside a Linux build is its launcher, said apart from the
  // files listed as not run.
  std::optional<std::size_t> launcher;
  if (best && !windows && own_builds.size() <= 1) launcher = find_launcher(chosen, files, *best);
  if (best && windows) {
    for (std::size_t i : candidates) {
      const std::string name = lower_case(files[i].shown);
      if (i != *best && files[i].problem.empty() &&
          (name.ends_with(".bat") || name.ends_with(".cmd"))) {
        chosen.windows_launcher = files[i].shown;
        break;
      }
    }
  }
  if (launcher) std::erase(candidates, *launcher);
  chosen.others = others_than(files, candidates, shown);
  if (!best) {
    say_nothing_runs(chosen, files, shown, dll);
    return chosen;
  }
  take_build(chosen, files[*best]);
  if (dll) {
    chosen.dll = files[*dll].path;
    chosen.dll_name = dll == windows_library ? kWindowsDll : kLinuxCrypto;
    // Shared by the attempts, graded at once: it goes with the scratch
    // folder at the end of the run rather than with the first graded.
    if (files[*dll].unpacked && own_builds.size() < 2) chosen.unpacked.push_back(files[*dll].path);
  }
  if (own_builds.size() > 1) {
    chosen.attempts = own_builds.size();
    add_attempts(student, files, own_builds, *best, chosen);
  }
  return chosen;
}

std::optional<std::size_t> Collector::find_launcher(Submission& chosen,
                                                    const std::vector<Handed>& files,
                                                    std::size_t build) {
  // A name the sandbox can give a copy as it is: the script names the
  // files it starts and loads by them.
  auto plain = [](const std::string& name) {
    return !name.empty() && name[0] != '.' && name.size() <= 64 &&
           name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") ==
               std::string::npos;
  };
  std::optional<std::size_t> script;
  std::vector<std::size_t> with = {build};
  std::set<std::string> names = {base_name(files[build].shown)};
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == build || !files[i].problem.empty()) continue;
    if (!script && read_head(files[i].path).starts_with("#!")) {
      script = i;
      continue;
    }
    if (plain(base_name(files[i].shown)) && names.insert(base_name(files[i].shown)).second &&
        with.size() < 16)
      with.push_back(i);
  }
  if (!script || !plain(base_name(files[build].shown))) return std::nullopt;
  chosen.launcher = files[*script].path;
  chosen.launcher_shown = files[*script].shown;
  for (std::size_t i : with)
    chosen.launched_with.emplace_back(files[i].path, base_name(files[i].shown));
  // Unpacked for the launcher's run, they go with the build's.
  for (std::size_t i : with)
    if (i != build && files[i].unpacked &&
        std::find(chosen.unpacked.begin(), chosen.unpacked.end(), files[i].path) ==
            chosen.unpacked.end())
      chosen.unpacked.push_back(files[i].path);
  if (files[*script].unpacked) chosen.unpacked.push_back(files[*script].path);
  return script;
}

Submission Collector::loose_submission(const Handed& file, const std::string& top,
                                       std::size_t sequence) const {
  Submission submission;
  submission.own = sets_.size();
  submission.unplaced = top.empty() ? file.shown : top;
  submission.tops = {file.top};
  submission.found_as = "handed in as " + file.shown + ", in no student's folder";
  submission.sequence = sequence;
  if (!file.problem.empty()) {
    submission.problem = file.problem;
    return submission;
  }
  submission.file = file.path;
  if (file.unpacked) submission.unpacked.push_back(file.path);
  std::error_code ec;
  if (fs::file_size(file.path, ec) <= kLargestFile && !ec) {
    MappedFile mapped(file.path);
    submission.searched = true;
    submission.blocks = index_.find(mapped.view(), &submission.cut_short);
  }
  return submission;
}

std::vector<bool> Collector::place_loose_folders(std::vector<std::optional<Submission>>& chosen) {
  std::vector<bool> taken(loose_.size(), false);
  std::map<std::string, std::vector<std::size_t>> by_top;
  for (std::size_t i = 0; i < loose_.size(); ++i)
    if (!loose_[i].second.empty()) by_top[loose_[i].second].push_back(i);
  for (const auto& [top, members] : by_top) {
    throw_if_interrupted();
    if (members.size() < 2) continue;
    std::set<std::size_t> whose;
    bool another = false;  // a block of no one student, or several
    for (std::size_t i : members) {
      const Handed& file = loose_[i].first;
      std::error_code ec;
      if (!file.problem.empty() || fs::file_size(file.path, ec) > kLargestFile || ec) continue;
      MappedFile mapped(file.path);
      bool cut_short = false;
      std::vector<BlockMatch> blocks = index_.find(mapped.view(), &cut_short);
      Identity id = identify(blocks, cut_short, sets_);
      if (id.kind == Identity::kOne)
        whose.insert(id.set);
      else if (!blocks.empty())
        another = true;
    }
    if (whose.size() != 1 || another) continue;
    const std::size_t student = *whose.begin();
    // The student handed in a folder of their own too: each file here is
    // weighed against it alone, as before.
    if (chosen[student]) continue;
    for (std::size_t i : members) taken[i] = true;
    if (!part_.holds(student)) {
      for (std::size_t i : members)
        if (loose_[i].first.unpacked) remove_unpacked(loose_[i].first.path);
      continue;
    }
    std::vector<Handed> files;
    for (std::size_t i : members) files.push_back(loose_[i].first);
    Submission submission = choose(student, files);
    submission.found_as += ", placed by its content alone: no student's folder";
    submission.by_content_alone = true;
    for (Submission& attempt : attempts_[student]) attempt.by_content_alone = true;
    chosen[student] = std::move(submission);
  }
  return taken;
}

std::vector<Submission> Collector::place_loose(std::vector<std::optional<Submission>>& chosen) {
  std::vector<Submission> unplaced;
  std::size_t sequence = 0;
  const std::vector<bool> taken = place_loose_folders(chosen);
  for (std::size_t i = 0; i < loose_.size(); ++i) {
    const auto& [file, top] = loose_[i];
    throw_if_interrupted();
    ++sequence;
    if (taken[i]) continue;
    if (is_dll(file.shown) || is_linux_library(file.shown)) {
      skipped_.push_back(printable(file.shown) + ": a library in no student's folder; not graded");
      continue;
    }
    Submission submission = loose_submission(file, top, sequence);
    if (!file.problem.empty()) {
      if (part_.holds_no_ones()) unplaced.push_back(std::move(submission));
      continue;
    }
    Identity id = identify(submission.blocks, submission.cut_short, sets_);
    // A student's file is their part's to grade. No one's has its row in
    // the first part, but every part grades it too, for it may point to a
    // student of that part.
    if (id.kind == Identity::kOne && !part_.holds(id.set)) {
      if (file.unpacked) remove_unpacked(file.path);
      continue;
    }
    submission.pointers_only = id.kind != Identity::kOne && !part_.holds_no_ones();
    if (id.kind == Identity::kOne && !chosen[id.set]) {
      submission.own = id.set;
      submission.by_content_alone = true;
      submission.unplaced.clear();
      submission.found_as =
          "handed in as " + file.shown + ", placed by its content alone: no student's folder";
      chosen[id.set] = std::move(submission);
      continue;
    }
    if (id.kind == Identity::kOne)
      submission.found_as +=
          "; the build of " + sets_[id.set].name + ", who handed in another file";
    unplaced.push_back(std::move(submission));
  }
  return unplaced;
}

void Collector::drop_ungraded(const std::vector<Submission>& submissions) {
  std::vector<std::string> kept;
  for (const Submission& submission : submissions) {
    kept.insert(kept.end(), submission.unpacked.begin(), submission.unpacked.end());
    // A library shared by attempts is in none of their lists, for none of
    // them may remove it; the scratch folder's end takes it.
    if (!submission.dll.empty()) kept.push_back(submission.dll);
  }
  std::sort(kept.begin(), kept.end());
  auto drop = [&](const Handed& file) {
    if (file.unpacked && !std::binary_search(kept.begin(), kept.end(), file.path))
      remove_unpacked(file.path);
  };
  for (const auto& group : groups_)
    for (const Handed& file : group) drop(file);
  for (const auto& [file, top] : loose_) drop(file);
}

std::vector<Submission> Collector::finish() {
  std::vector<std::optional<Submission>> chosen(sets_.size());
  for (std::size_t s = 0; s < sets_.size(); ++s) {
    if (!groups_[s].empty()) chosen[s] = choose(s, groups_[s]);
  }
  std::vector<Submission> unplaced = place_loose(chosen);
  std::vector<Submission> submissions;
  for (std::size_t s = 0; s < chosen.size(); ++s) {
    if (!chosen[s]) continue;
    submissions.push_back(std::move(*chosen[s]));
    for (Submission& attempt : attempts_[s]) submissions.push_back(std::move(attempt));
  }
  for (auto& submission : unplaced) submissions.push_back(std::move(submission));
  // What was unpacked and is graded nowhere goes now, not at the end of
  // the run: the run's disk holds only what is still to be graded.
  drop_ungraded(submissions);
  return submissions;
}

}  // namespace

namespace {

// A name in one form whatever wrote it: composed (NFC, as most systems
// write it; macOS writes file names decomposed) and case-folded, so that
// "Zoë" typed in a names file and "ZOE\u0308" in a folder are one name.
// Bytes that are not UTF-8 are only lowered.
std::string folded(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &out,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (length < 0) return lower_case(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  std::free(out);
  return result;
}

// Where the words of `text` start and end: runs of letters, marks and
// digits of any script.
void word_edges(std::string_view text, std::vector<std::size_t>& starts,
                std::vector<std::size_t>& ends) {
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &c);
    bool word = false;
    if (length <= 0) {
      length = 1;
    } else {
      switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
          word = true;
          break;
        default:
          break;
      }
    }
    if (word && !in_word) starts.push_back(i);
    if (!word && in_word) ends.push_back(i);
    in_word = word;
    i += static_cast<std::size_t>(length);
  }
  if (in_word) ends.push_back(text.size());
}

}  // namespace

StudentNames::StudentNames(const std::vector<NamedSet>& sets, const Aliases& aliases) {
  for (std::size_t i = 0; i < sets.size(); ++i) {
    by_token_[folded(sets[i].name)].push_back(i);
    by_token_[sets[i].set.student_id].push_back(i);
  }
  for (const auto& [alias, i] : aliases) by_token_[folded(alias)].push_back(i);
  auto add_sortable = [&](std::string_view name, std::size_t i) {
    const std::string text = folded(name);
    std::vector<std::size_t> starts, ends;
    word_edges(text, starts, ends);
    if (starts.empty()) return;
    std::string as_written, last;
    for (std::size_t w = 0; w < starts.size(); ++w)
      as_written += text.substr(starts[w], ends[w] - starts[w]);
    last = text.substr(starts.back(), ends.back() - starts.back());
    std::string last_first = last;
    for (std::size_t w = 0; w + 1 < starts.size(); ++w)
      last_first += text.substr(starts[w], ends[w] - starts[w]);
    by_sortable_[as_written].push_back(i);
    if (last_first != as_written) by_sortable_[last_first].push_back(i);
  };
  for (std::size_t i = 0; i < sets.size(); ++i) add_sortable(sets[i].name, i);
  for (const auto& [alias, i] : aliases) add_sortable(alias, i);
}

std::vector<std::size_t> StudentNames::sortable(std::string_view sortable) const {
  // The letters and digits of the name, as the keys are made.
  const std::string text = folded(sortable);
  std::vector<std::size_t> starts, ends;
  word_edges(text, starts, ends);
  std::string key;
  for (std::size_t w = 0; w < starts.size(); ++w)
    key += text.substr(starts[w], ends[w] - starts[w]);
  auto found = by_sortable_.find(key);
  if (key.empty() || found == by_sortable_.end()) return {};
  std::vector<std::size_t> named = found->second;
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

namespace {

// What Canvas leaves of a name: word characters (letters and digits of
// any script, and "_"); a space, a dot or a dash says the name is not
// one Canvas wrote.
bool canvas_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  });
}

// What follows the user id: "text.html", "link.html", or the attachment
// id and the student's own file name.
bool canvas_rest(std::string_view rest, CanvasName& name) {
  if (rest == "text.html") {
    name.kind = CanvasName::kText;
    return true;
  }
  if (rest == "link.html") {
    name.kind = CanvasName::kLink;
    return true;
  }
  const std::size_t cut = rest.find('_');
  if (cut == std::string_view::npos || !decimal_number(rest.substr(0, cut)) ||
      cut + 1 == rest.size())
    return false;
  name.kind = CanvasName::kFile;
  name.attachment = std::string(rest.substr(0, cut));
  name.display = std::string(rest.substr(cut + 1));
  return true;
}

bool late_mark(std::string_view mark) { return mark == "LATE" || mark == "late"; }

}  // namespace

std::optional<CanvasName> canvas_name_in(std::string_view text) {
  CanvasName name;
  // Anonymous: [LATE_]anon_ID_REST.
  std::string_view rest = text;
  if (std::size_t cut = rest.find('_'); cut != std::string_view::npos &&
                                        late_mark(rest.substr(0, cut)) &&
                                        rest.substr(cut + 1).starts_with("anon_")) {
    name.late = true;
    rest.remove_prefix(cut + 1);
  }
  if (rest.starts_with("anon_")) {
    const std::size_t end = rest.find('_', 5);
    if (end == std::string_view::npos || end == 5 || !canvas_word(rest.substr(5, end - 5)))
      return std::nullopt;
    name.user = std::string(rest.substr(0, end));
    if (!canvas_rest(rest.substr(end + 1), name)) return std::nullopt;
    return name;
  }
  // SORTABLE[_LATE]_USERID_REST: Canvas takes "_DIGITS_" out of the name
  // it writes first, so the first such run is the user id.
  for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    const std::size_t end = text.find('_', at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (!decimal_number(text.substr(at + 1, end - at - 1))) continue;
    std::string_view sortable = text.substr(0, at);
    const std::size_t mark = sortable.rfind('_');
    if (mark != std::string_view::npos && late_mark(sortable.substr(mark + 1))) {
      name.late = true;
      sortable = sortable.substr(0, mark);
    }
    if (!canvas_word(sortable)) return std::nullopt;
    // Canvas lower-cases the name: a capital says another platform's.
    if (std::any_of(sortable.begin(), sortable.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      return std::nullopt;
    name.sortable = std::string(sortable);
    name.user = std::string(text.substr(at + 1, end - at - 1));
    if (!canvas_rest(text.substr(end + 1), name)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::vector<std::size_t> StudentNames::in(std::string_view name) const {
  // Every stretch of the name that starts and ends at a word's edge is
  // looked up, rather than every student searched for: a folder name has
  // few words, a course many students.
  const std::string text = folded(name);
  std::vector<std::size_t> starts, ends;
  word_edges(text, starts, ends);
  std::vector<std::size_t> named;
  for (std::size_t s : starts) {
    for (std::size_t e : ends) {
      if (e <= s) continue;
      auto found = by_token_.find(text.substr(s, e - s));
      if (found != by_token_.end())
        named.insert(named.end(), found->second.begin(), found->second.end());
    }
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

std::vector<std::size_t> StudentNames::exactly(std::string_view name) const {
  auto found = by_token_.find(folded(name));
  if (found == by_token_.end()) return {};
  std::vector<std::size_t> named = found->second;
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

std::string platform_number_in(std::string_view name) {
  static constexpr std::string_view kMark = "_assignsubmission_";
  const std::size_t mark = name.find(kMark);
  if (mark == std::string_view::npos) return {};
  std::size_t start = mark;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == mark || start == 0 || name[start - 1] != '_') return {};
  return std::string(name.substr(start, mark - start));
}

std::string platform_folder_in(std::string_view name) {
  static constexpr std::string_view kMark = "_assignsubmission_";
  if (platform_number_in(name).empty()) return {};
  const std::size_t plugin = name.find(kMark) + kMark.size();
  std::size_t end = plugin;
  while (end < name.size() &&
         ((name[end] >= 'a' && name[end] <= 'z') || (name[end] >= '0' && name[end] <= '9')))
    ++end;
  if (end == plugin) return {};
  // A folder of a current download ends with the plugin's name; one of an
  // older download, or a file of a download without folders, goes on
  // with "_". The platform's import takes either form of the folder.
  if (end == name.size()) return std::string(name);
  if (name[end] != '_') return {};
  return std::string(name.substr(0, end + 1));
}

std::string attempt_time_in_name(std::string_view name) {
  static constexpr std::string_view kMark = "_attempt_";
  for (std::size_t at = name.find(kMark); at != std::string_view::npos;
       at = name.find(kMark, at + 1)) {
    std::string_view t = name.substr(at + kMark.size());
    // YYYY-MM-DD-HH-MM-SS: digits where digits go, dashes between.
    static constexpr std::string_view kForm = "dddd-dd-dd-dd-dd-dd";
    if (t.size() < kForm.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < kForm.size() && fits; ++i)
      fits = kForm[i] == 'd' ? t[i] >= '0' && t[i] <= '9' : t[i] == '-';
    if (!fits) continue;
    std::string when(t.substr(0, kForm.size()));
    when[10] = ' ';
    when[13] = ':';
    when[16] = ':';
    return when;
  }
  return {};
}

bool looks_like_archive(std::string_view head) {
  if (looks_like_program(head)) return false;
  if (is_compressed(head)) return true;
  for (std::string_view magic :
       {std::string_view("PK\x03\x04"), std::string_view("PK\x05\x06"),
        std::string_view("7z\xbc\xaf\x27\x1c"), std::string_view("Rar!\x1a\x07"),
        std::string_view("MSCF"), std::string_view("!<arch>\n"), std::string_view("xar!"),
        std::string_view("070701"), std::string_view("070707"), std::string_view("WARC/")}) {
    if (head.starts_with(magic)) return true;
  }
  return head.size() > 262 && head.substr(257, 5) == "ustar";
}

std::string kind_of_file(std::string_view head) {
  if (head.empty()) return "empty";
  if (head.starts_with("\x7f"
                       "ELF"))
    return is_library(head) ? "a Linux library" : "a Linux program";
  if (head.starts_with("MZ")) return is_library(head) ? "a Windows DLL" : "a Windows program";
  if (head.starts_with("#!")) return "a script";
  static const std::pair<std::string_view, const char*> kinds[] = {
      {"%PDF-", "a PDF document"},      {"\x89PNG\r\n\x1a\n", "a PNG image"},
      {"\xff\xd8\xff", "a JPEG image"}, {"GIF8", "a GIF image"},
      {"{\\rtf", "an RTF document"},    {"\xd0\xcf\x11\xe0", "an Office document"},
  };
  for (const auto& [magic, kind] : kinds)
    if (head.starts_with(magic)) return kind;
  if (looks_like_archive(head)) return "an archive";
  // Text: UTF-8 without control bytes but line ends and tabs; a character
  // cut off at the end of the head still counts.
  for (std::size_t i = 0; i < head.size();) {
    auto byte = static_cast<unsigned char>(head[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7f)
        return "data of no kind known here";
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xf0 && byte < 0xf5 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
    if (!length || byte >= 0xf5) return "data of no kind known here";
    for (std::size_t k = 1; k < length && i + k < head.size(); ++k)
      if ((static_cast<unsigned char>(head[i + k]) & 0xc0) != 0x80)
        return "data of no kind known here";
    i += length;
  }
  return "text";
}

std::vector<Submission> collect_submissions(const std::string& dir,
                                            const std::vector<NamedSet>& sets,
                                            const BlockIndex& index, const std::string& unpack_dir,
                                            std::vector<std::string>& skipped,
                                            const UnpackLimits& limits, const Aliases& aliases,
                                            const CoursePart& part) {
  Collector collector(sets, index, unpack_dir, skipped, limits, aliases, part);
  collector.visit_top(dir);
  return collector.finish();
}

}  // namespace login_check
