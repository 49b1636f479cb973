#include "staff/roster_sets.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "sets/params.h"
#include "staff/draw.h"
#include "staff/filler.h"
#include "staff/password_input.h"
#include "staff/roster.h"
#include "staff/sha1.h"
#include "staff/wipe.h"

namespace login_check {

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& file) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(file, ec)) ||
         (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory);
}

// Why the set in `file` does not stand for `row`, or "" when it does.
std::string how_it_differs(const std::string& file, const RosterRow& row, const Digest& digest) {
  ParamSet set;
  try {
    set = read_params_file(file);
  } catch (const Error& e) {
    return e.what();
  }
  if (set.student_id != row.student_id) {
    return file + ": holds student_id " + set.student_id + ", not " + row.student_id;
  }
  if (set.digest != digest) return file + ": holds the digest of another password";
  if (row.digest_offset && *row.digest_offset != set.digest_offset) {
    return file + ": has digest_offset " + std::to_string(set.digest_offset) + ", not " +
           std::to_string(*row.digest_offset);
  }
  if (row.trailing_length && *row.trailing_length != set.trailing_length) {
    return file + ": has trailing_length " + std::to_string(set.trailing_length) + ", not " +
           std::to_string(*row.trailing_length);
  }
  return "";
}

// The roster's own format, every student's line, for login_check_verify,
// in the roster's order, each run of rows under a comment that says whether
// the roster gave their passwords (an earlier draw's, perhaps at another
// level) or this run drew them.
std::string passwords_file_text(const Roster& roster, const std::string& level) {
  std::string text =
      "# Passwords for the sets of this roster. Keep this file private.\n"
      "# name\tstudent_id\tpassword\n";
  // Room for all of it first, then appended piece by piece: a temporary
  // string, or a buffer left behind as the text grows, would hold a
  // password that nothing wipes.
  const std::string drawn_header = "# drawn at level " + level + ":\n";
  const std::string given_header = "# given in the roster:\n";
  std::size_t size = text.size();
  for (const RosterRow& row : roster.rows) {
    size += row.name.size() + row.student_id.size() + row.password.size() + 48 +
            std::max(drawn_header.size(), given_header.size());
  }
  text.reserve(size);
  const RosterRow* previous = nullptr;
  for (const RosterRow& row : roster.rows) {
    if (!previous || previous->to_draw != row.to_draw) {
      text.append(row.to_draw ? drawn_header : given_header);
    }
    previous = &row;
    text.append(row.name).append("\t").append(row.student_id).append("\t").append(row.password);
    if (row.digest_offset || row.trailing_length) {
      text.append("\t");
      if (row.digest_offset) text.append(std::to_string(*row.digest_offset));
    }
    if (row.trailing_length) text.append("\t").append(std::to_string(*row.trailing_length));
    text.append("\n");
  }
  return text;
}

// Draws a password for every row that has none, distinct from every other
// password of the roster; returns how many were drawn.
std::size_t draw_passwords(Roster& roster, const DrawLevel& level) {
  std::set<Digest> taken;
  std::vector<std::string*> slots;
  for (RosterRow& row : roster.rows) {
    if (row.to_draw) {
      slots.push_back(&row.password);
    } else {
      taken.insert(sha1_of(row.password));
    }
  }
  draw_distinct(level, slots, taken, secure_random_bytes);
  return slots.size();
}

// The draw the request asks for, if any: the level checked and the word
// list read (into `words`, which the level draws from and must outlive
// it) before anything else is done.
std::optional<DrawLevel> requested_draw(const RosterSetsRequest& request,
                                        std::vector<std::string>& words) {
  bool drawing = !request.draw.empty();
  if (drawing != !request.passwords.empty()) {
    throw Error(drawing ? "option --draw: give --passwords FILE for the drawn passwords"
                        : "option --passwords: only with --draw LEVEL");
  }
  if (!drawing) return std::nullopt;
  if (request.draw == "word" || request.draw == "two-words") words = read_words(kWordList);
  return draw_level(request.draw, words);
}

// The roster, refused whole for a bad line, for no students, or for a row
// without a password whose set is already made: that set's password is one
// the roster no longer tells.
Roster read_roster_for_sets(const std::string& path, const std::string& dir, bool drawing,
                            const Roster* earlier, const std::string& earlier_path) {
  Roster roster = read_roster_file(path, "login_check_params", drawing);
  // A student an earlier draw gave a password keeps it: the build handed
  // out to them takes it. Only those the passwords file lacks are drawn.
  if (earlier) {
    for (RosterRow& row : roster.rows) {
      if (!row.to_draw) continue;
      for (const RosterRow& drawn : earlier->rows) {
        if (drawn.name != row.name) continue;
        if (drawn.student_id != row.student_id)
          throw Error(path + ":" + std::to_string(row.line) + ": " + row.name + "'s student_id " +
                      row.student_id + " differs from " + drawn.student_id + " in " + earlier_path +
                      ", whose password their set was made for; nothing was "
                      "written");
        row.password = drawn.password;
        row.to_draw = false;
        break;
      }
    }
  }
  if (!roster.errors.empty()) {
    throw Error(path + ": " + std::to_string(roster.errors.size()) +
                " bad line(s); the roster was refused and nothing was written" +
                (roster.without_password
                     ? "; to draw the passwords left out, add --draw LEVEL --passwords FILE"
                     : ""));
  }
  if (roster.rows.empty()) throw Error(path + ": no students in the roster");
  for (const RosterRow& row : roster.rows) {
    if (row.to_draw && exists(dir + "/" + row.name + ".params")) {
      throw Error(path + ":" + std::to_string(row.line) + ": " + row.name + " has a set in " + dir +
                  " but no password in the roster; give it (the passwords file the draw wrote "
                  "holds it), or remove the set to draw one");
    }
  }
  return roster;
}

// The sets to write, one per row without a set in `dir`. A set already in
// the folder may be one whose build was handed out: remaking it would draw
// new filler, so the build on file and the one the student holds would
// differ. Those that stand for their row are kept (counted in `kept`);
// when one does not, each is told to `note` and nothing is written.
std::vector<FileToWrite> plan_sets(const Roster& roster, const std::string& path,
                                   const std::string& dir,
                                   const std::function<void(const std::string&)>& note,
                                   std::size_t& kept) {
  std::vector<FileToWrite> files;
  std::vector<std::string> clashes;
  for (const RosterRow& row : roster.rows) {
    if (std::string caveat = password_caveat(row.password); !caveat.empty()) {
      note("warning: " + path + ":" + std::to_string(row.line) + ": " + caveat);
    }
    std::string file = dir + "/" + row.name + ".params";
    Digest digest = sha1_of(row.password);
    if (exists(file)) {
      std::string clash = how_it_differs(file, row, digest);
      if (clash.empty()) {
        ++kept;
      } else {
        clashes.push_back(clash + " (roster line " + std::to_string(row.line) +
                          "); remove it to make the set anew");
      }
      continue;
    }
    files.push_back({file, format_params(make_param_set(row.student_id, digest, row.digest_offset,
                                                        row.trailing_length))});
  }
  if (!clashes.empty()) {
    for (const auto& clash : clashes) note(clash);
    throw Error(path + ": " + sets_count(clashes.size()) + " in " + dir +
                (clashes.size() == 1 ? " differs" : " differ") +
                " from the roster; nothing was written");
  }
  return files;
}

// Puts `files` in place, all or none, making `dir` if missing; the last is
// the passwords file when `passwords_last`, wiped from memory either way.
// An interrupt takes back what was written, the folder made for it
// included, rather than ending the tool half way.
void write_sets(std::vector<FileToWrite>& files, const std::string& dir, bool passwords_last) {
  InterruptsHeld held;
  fs::path made = make_out_dir(dir, "--out-dir");
  try {
    // A set made in the folder meanwhile is kept, and the roster refused.
    write_files_atomically(files, Existing::kKeep);
  } catch (const Error&) {
    if (passwords_last) wipe(files.back().content);
    std::error_code ignored;
    if (!made.empty()) fs::remove_all(made, ignored);
    throw;
  }
  if (passwords_last) wipe(files.back().content);
}

}  // namespace

std::string sets_count(std::size_t n) { return std::to_string(n) + (n == 1 ? " set" : " sets"); }

RosterSetsResult make_roster_sets(const RosterSetsRequest& request,
                                  const std::function<void(const std::string&)>& note) {
  std::vector<std::string> words;
  std::optional<DrawLevel> level = requested_draw(request, words);
  // A passwords file of an earlier draw: its students keep their
  // passwords, and those drawn now are added to it.
  std::optional<Roster> earlier;
  std::string earlier_text;
  if (level && exists(request.passwords)) {
    earlier_text = read_file(request.passwords);
    earlier.emplace(parse_roster(earlier_text, request.passwords, false));
    if (!earlier->errors.empty() || earlier->rows.empty()) {
      wipe(earlier_text);
      throw Error(
          "option --passwords: " + request.passwords +
          " already exists and is no passwords file a draw wrote (" +
          (earlier->errors.empty() ? std::string("no students in it") : earlier->errors.front()) +
          "); it is never replaced, and nothing was written");
    }
  }
  Roster roster = read_roster_for_sets(request.roster, request.out_dir, level.has_value(),
                                       earlier ? &*earlier : nullptr, request.passwords);
  RosterSetsResult result;
  result.drawn = level ? draw_passwords(roster, *level) : 0;
  std::vector<FileToWrite> files =
      plan_sets(roster, request.roster, request.out_dir, note, result.kept);
  result.written = files.size();
  if (level) {
    result.level = level->name;
    result.description = level->description;
    result.strength = strength(level->candidates);
  }
  if (level && earlier) {
    result.added = result.drawn;
    if (result.drawn) {
      // The earlier lines byte for byte, then the new students': the file
      // is put in place whole, before the sets, so that no set is ever
      // made whose password the file lacks.
      Roster drawn_now;
      for (RosterRow& row : roster.rows)
        if (row.to_draw) drawn_now.rows.push_back(row);
      std::string text = passwords_file_text(drawn_now, level->name);
      const std::size_t header = text.find("# drawn at level");
      std::string added = earlier_text;
      if (!added.empty() && added.back() != '\n') added += '\n';
      added += text.substr(header);
      wipe(text);
      try {
        InterruptsHeld held;
        write_file_atomically(request.passwords, added, 0600, Existing::kReplace);
      } catch (...) {
        wipe(added);
        wipe(earlier_text);
        throw;
      }
      wipe(added);
    }
    wipe(earlier_text);
    write_sets(files, request.out_dir, false);
    return result;
  }
  if (level) files.push_back({request.passwords, passwords_file_text(roster, level->name), 0600});
  write_sets(files, request.out_dir, level.has_value());
  return result;
}

}  // namespace login_check
