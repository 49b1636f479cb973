// Collecting what students handed back, as a learning platform's bulk
// download gives it: a folder per student at any depth, named after the
// person and the platform's own ids, holding files of any name and zip or
// tar archives the student made. A folder (or a file at the top) belongs
// to the student whose set name or identifier its name holds as a whole
// token; the folders of today (NAME, NAME.exe, NAME/) are the simplest case.
// The executable is found by its content; nothing is run here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inspect/blocks.h"

namespace login_check {

// "YYYY-MM-DD HH:MM:SS" in UTC, as a hand-in's time is written
// (Submission::when); empty for no time.
std::string utc_time(std::int64_t seconds);

struct Submission {
  std::string file;  // the executable to grade; empty when `problem` says why none
  // The libcrypto handed back beside it for its platform, if any: a
  // Windows build's libcrypto-3-x64.dll, a Linux build's libcrypto.so.3.
  std::string dll;
  std::string dll_name;  // the name it is loaded by: kWindowsDll or kLinuxCrypto
  std::size_t own = 0;   // index of the student's set; sets.size() when placed in no row
  std::string found_as;  // how it was found and placed (as named, not escaped)
  // The file as it was handed in, with the platform's mark (late, an
  // upload number) where its name has one: an attempt's name.
  std::string shown;
  std::string others;  // the other files handed in beside it, if any (not escaped)
  // A script handed in beside a Linux build, which may start it as the
  // student does (with a library preloaded, say): the script, as it was
  // handed in, and what it is run with, each file of the hand-in under
  // the name it was handed in as (the build's first).
  std::string launcher, launcher_shown;
  std::vector<std::pair<std::string, std::string>> launched_with;
  // A batch file (.bat, .cmd) beside a Windows build, as it was handed in:
  // a launcher the grader does not run.
  std::string windows_launcher;
  // Why nothing of it can be run (an archive that cannot be read or was
  // refused), when `file` is empty.
  std::string problem;
  // Placed in no student's row: the folder (or file) it was found in, from
  // the submissions folder down, for a row of its own.
  std::string unplaced;
  // Its place among the files in no student's folder, the same in every
  // part of a course graded in parts, for the rows of such files.
  std::size_t sequence = 0;
  // Placed in its student's row by whose build it holds alone: no folder
  // or name says that student handed it in.
  bool by_content_alone = false;
  // Graded by a part other than the first only for the students it points
  // to (whom it greets, whose identifier it holds): its row is the first
  // part's.
  bool pointers_only = false;
  // The blocks found in `file` while collecting, so that it is searched
  // once; `searched` false when it was not looked at yet.
  bool searched = false;
  bool cut_short = false;
  std::vector<BlockMatch> blocks;
  // The entries at the top of the submissions folder its files came from
  // (a student's folder, an archive or file there), each once: the
  // platform's folders are named after the person, with its number.
  std::vector<std::string> tops;
  // Files unpacked for it, removed once it is graded.
  std::vector<std::string> unpacked;
  // One of several builds of its student (attempts): which, of how many,
  // and when it was handed in, as far as can be told: `when` sorts as
  // text (empty when unknown) and `when_from` says where it was read.
  std::size_t attempt = 0, attempts = 1;
  std::string when, when_from;
  // An answer typed into the platform's online-text box, as its download
  // gives it (onlinetext.html in the student's folder): read as their
  // typed answer, never shown, never run. `answer_only` when that is all
  // they handed in.
  std::string online_text;
  bool answer_only = false;
  // The platform's page that holds it: a Canvas text entry wraps the
  // answer in a page that names the assignment and the student first.
  bool online_text_canvas = false;
};

// The name a platform's download gives an answer typed online.
inline constexpr char kOnlineTextFile[] = "onlinetext.html";

// What an archive may unpack to, each checked as it is read.
struct UnpackLimits {
  std::size_t entries = 1000;
  std::size_t total = std::size_t{256} << 20;  // bytes, all entries together
  std::size_t ratio = 100;                     // unpacked bytes per byte of the archive
  // Bytes unpacked and still on disk at any one time, all archives of the
  // run together: what is not graded is removed once collected, the rest
  // once its student is graded.
  std::size_t run_total = std::size_t{1} << 30;
  // What one student's files may take of that, all their archives
  // together (for a file in no student's folder, all that came from one
  // entry at the top of the submissions folder), so that junk archives of
  // one student cannot use up what a classmate's unpacking needs. Far more
  // than a build, its library and its sources come to.
  std::size_t student_total = std::size_t{64} << 20;
};

// A part of a course graded apart (--shard K/N): the students whose place
// in name order is K-1 modulo N, and the files that are theirs by content;
// the files that are no one's go with the first part. Every part looks at
// the files in no student's folder, and no part at another's folders.
struct CoursePart {
  std::size_t index = 0, count = 1;
  bool holds(std::size_t student) const { return student % count == index; }
  bool holds_no_ones() const { return index == 0; }
};

// What the grader reads as an archive: every format libarchive reads
// (zip, tar, 7z, rar, cab, iso, cpio, ar, xar, lha, warc), each also
// compressed by any filter it reads. An executable is never one, even one
// that carries an archive to unpack itself.
bool looks_like_archive(std::string_view head);

// What a file that is no program is, from its first bytes, for a row that
// lists it: "empty", "text", "a PDF document", "a PNG image", "an
// archive", ... or "data of no kind known here". Only a program (see
// looks_like_program) is ever run.
std::string kind_of_file(std::string_view head);

// More names for students, each a name as a platform writes it (or its
// number for the person) and the student's index among the sets: the
// names file (--names) as read.
using Aliases = std::vector<std::pair<std::string, std::size_t>>;

// The students a name holds as a whole token (not next to a letter or a
// digit): a set name or an 8-digit identifier.
// Whatever their case, as the set tool treats `ada` and `Ada` as one
// student and platforms write names as people do ("Ada Lovelace").
class StudentNames {
 public:
  // `aliases`: more names for a student, (name, index of the set), such as
  // the name a platform writes for someone whose set is named otherwise.
  explicit StudentNames(const std::vector<NamedSet>& sets, const Aliases& aliases = {});
  // Indexes of the sets named in `text`, in order, each once.
  std::vector<std::size_t> in(std::string_view text) const;
  // Indexes of the sets `name` as a whole names, in order, each once.
  std::vector<std::size_t> exactly(std::string_view name) const;
  // Indexes of the sets whose name, or a name `aliases` gives, is
  // `sortable` as Canvas writes a name into its download's file names:
  // its letters and digits only, lower-cased, either as written or with
  // the last word first ("Ada Lovelace" as "lovelaceada", as Canvas makes
  // the sortable name "Lovelace, Ada").
  std::vector<std::size_t> sortable(std::string_view sortable) const;

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> by_token_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_sortable_;
};

// A file of a Canvas submissions download, as Canvas names it: the
// sortable name (letters, digits and "_" only, lower-cased), "_LATE"
// when the submission was late (older versions wrote "_late"), the user
// id, then the attachment id and the student's own file name for an
// uploaded file ("lovelaceada_1201_9001_crackme"), or "text.html" for a
// text entry, "link.html" for a URL. An anonymous assignment writes
// "anon_ID" for the name and the id ("LATE_anon_k3x9q_9004_crackme").
struct CanvasName {
  enum Kind { kFile, kText, kLink };
  Kind kind = kFile;
  std::string sortable;  // empty for an anonymous one
  std::string user;      // the user id, or "anon_ID"
  bool late = false;
  std::string display;     // the student's own file name, for kFile
  std::string attachment;  // its id, for kFile: a later upload has a larger one
};
// None for a name of another form.
std::optional<CanvasName> canvas_name_in(std::string_view name);

// The platform's number for the person a bulk download's folder (or
// file) is named after: the digits before "_assignsubmission_" in
// "Ada Lovelace_1234567_assignsubmission_file_"; empty for another name.
std::string platform_number_in(std::string_view name);

// The folder a platform's feedback-files zip holds a person's feedback in:
// the bulk download's own name for that person's folder, which ends with
// the plugin's name ("Ada Lovelace_1234567_assignsubmission_file"), or,
// as older downloads and a file of a download without folders have it,
// up to and with the "_" after it
// ("Ada Lovelace_1234567_assignsubmission_file_login_check" gives
// "Ada Lovelace_1234567_assignsubmission_file_"); empty for a name
// platform_number_in() finds no number in, or no plugin's name after.
std::string platform_folder_in(std::string_view name);

// When a file was handed in, as a platform's bulk download names it: an
// attempt's time in the name, "NAME_attempt_YYYY-MM-DD-HH-MM-SS..." (as
// a grade centre's assignment download writes it), as
// "YYYY-MM-DD HH:MM:SS"; empty when the name says none.
std::string attempt_time_in_name(std::string_view name);

// Every student's executable in `dir`, in set order (several builds of
// one student are each given, as attempts, one after another), then each
// file that can be placed in no student's row, in the order found. A student's own folder's file
// comes first; a file placed by its content alone takes a row only where its student handed in
// nothing. Archives are unpacked into numbered files under `unpack_dir` (no path of theirs is used,
// no link made); links in `dir` are never followed. What is left out (links, devices, a folder
// naming several students) is named in `skipped`, one line each, escaped. `aliases` as for
// StudentNames. Throws Interrupted when SIGINT, SIGTERM or SIGHUP comes meanwhile.
std::vector<Submission> collect_submissions(
    const std::string& dir, const std::vector<NamedSet>& sets, const BlockIndex& index,
    const std::string& unpack_dir, std::vector<std::string>& skipped,
    const UnpackLimits& limits = {}, const Aliases& aliases = {}, const CoursePart& part = {});

}  // namespace login_check
