#include "course/course_file.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "staff/draw.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

// A path read into no member would be dropped without a word.
constexpr bool every_path_key_has_its_member() {
  for (const CourseKey& key : kCourseKeys) {
    const bool is_path = key.kind == CourseKey::kPath || key.kind == CourseKey::kPrivateFile;
    if (is_path != (key.path != nullptr)) return false;
  }
  return true;
}
// read_course_file writes through key->path with no null check and relies on this. A kPath key
// with no member, or a kLevel key with one, stops the build.
static_assert(every_path_key_has_its_member());

const CourseKey* key_named(std::string_view name) {
  for (const CourseKey& key : kCourseKeys)
    if (key.name == name) return &key;
  return nullptr;
}

std::string where(const fs::path& file, const toml::source_region& region) {
  return file.string() + ":" + std::to_string(region.begin.line);
}

// A path as the file gives it: "~/" is the user's home, a relative path is
// the course folder's.
fs::path resolved(const fs::path& folder, const std::string& text) {
  if (text == "~" || text.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw Error("cannot read '~': HOME is not set");
    // "~" alone needs substr(1), which is empty; substr(2) would throw on a one-character string.
    // "~/a/b" gives "a/b" below the home folder.
    return fs::path(home) / text.substr(text.size() > 1 ? 2 : 1);
  }
  fs::path path(text);
  // Normalizing lets is_inside judge the path by its parts: in /c/course, "../course/r.tsv"
  // becomes /c/course/r.tsv and is seen to be inside, while "../r.tsv" becomes /c/r.tsv.
  return (path.is_absolute() ? path : folder / path).lexically_normal();
}

// A TOML basic string holding `text`.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and pass for a control
    // character; unsigned, it is copied as it is.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool is_inside(const fs::path& path, const fs::path& folder) {
  // Compares whole path components, so /c/course2 is not inside /c/course: its relative path is
  // "../course2". The folder itself gives "." and counts as inside. An empty result means no
  // relative path exists, as between an absolute and a relative one.
  fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string key_at(const CourseFile& course, fs::path CourseFile::*key) {
  for (const CourseKey& row : kCourseKeys)
    if (row.path == key) return course.file.string() + ": key '" + std::string(row.name) + "'";
  throw std::logic_error("a course file member with no key");
}

fs::path CourseFile::passwords_source() const {
  if (!draw.empty()) return passwords;
  if (roster.empty())
    throw Error(key_at(*this, &CourseFile::roster) +
                ": not set; name the private roster the sets are made from");
  return roster;
}

CourseFile read_course_file(const fs::path& file) {
  CourseFile course;
  course.file = fs::absolute(file).lexically_normal();
  course.folder = course.file.parent_path();
  toml::table table;
  // Read as a file, never waited on: a FIFO or a device is refused at
  // once (read_file), where toml++'s own reading would block on a FIFO.
  const std::string content = read_file(course.file.string());
  try {
    table = toml::parse(content, course.file.string());
  } catch (const toml::parse_error& e) {
    std::string said = printable(std::string(e.description()));
    if (!said.empty())
      said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
    throw Error(where(course.file, e.source()) + ":" + std::to_string(e.source().begin.column) +
                ": not TOML: " + said);
  }
  // The defaults first, then what the file says.
  course.platforms = {"linux"};
  for (const CourseKey& key : kCourseKeys)
    if (key.kind == CourseKey::kPath && !key.fallback.empty())
      course.*key.path = course.folder / key.fallback;
  course.source = LOGIN_CHECK_SOURCE_DIR;
  std::string platform_at;  // where the default platform was given
  for (auto&& [name, node] : table) {
    const std::string at = where(course.file, name.source());
    const CourseKey* key = key_named(name.str());
    if (!key) {
      std::string known;
      for (const CourseKey& k : kCourseKeys)
        known += (known.empty() ? "" : ", ") + std::string(k.name);
      throw Error(at + ": unknown key '" + printable(std::string(name.str())) +
                  "' (expected one of " + known + ")");
    }
    const std::string what = at + ": key '" + std::string(key->name) + "'";
    if (key->kind == CourseKey::kPlatforms) {
      const toml::array* list = node.as_array();
      if (!list || list->empty())
        throw Error(what + ": expected [\"linux\"], [\"windows\"] or [\"linux\", \"windows\"]");
      course.platforms.clear();
      for (const toml::node& item : *list) {
        const auto* platform = item.as_string();
        if (!platform || !platform_named(platform->get()))
          throw Error(what + ": expected \"linux\" or \"windows\" in the list");
        for (const std::string& seen : course.platforms)
          if (seen == platform->get()) throw Error(what + ": " + seen + " is named twice");
        course.platforms.push_back(platform->get());
      }
      continue;
    }
    const auto* text = node.as_string();
    if (!text) throw Error(what + ": expected a string in quotes");
    const std::string& value = text->get();
    if (key->kind == CourseKey::kLevel) {
      if (!value.empty()) draw_level(value, {}, what);
      course.draw = value;
      continue;
    }
    if (key->kind == CourseKey::kPlatform) {
      if (!value.empty() && !platform_named(value))
        throw Error(what + ": expected \"linux\", \"windows\" or \"\" (both)");
      course.default_platform = value;
      platform_at = what;
      continue;
    }
    if (value.empty()) throw Error(what + ": expected a path, got an empty one");
    fs::path path = resolved(course.folder, value);
    // A roster or a passwords file in the course folder goes wherever the
    // folder goes: shared with other staff, backed up, copied.
    if (key->kind == CourseKey::kPrivateFile && is_inside(path, course.folder))
      throw Error(what + ": " + printable(path.string()) +
                  " is inside the course folder; keep the private files outside it");
    course.*key->path = path;
  }
  if (!course.default_platform.empty() &&
      std::find(course.platforms.begin(), course.platforms.end(), course.default_platform) ==
          course.platforms.end())
    throw Error(platform_at + ": " + course.default_platform +
                " is not among the course's platforms (key 'platforms')");
  if (!course.draw.empty() && course.passwords.empty())
    throw Error(key_at(course, &CourseFile::passwords) +
                ": not set; with draw, name the private file the drawn passwords go to");
  return course;
}

fs::path find_course_file(const fs::path& from) {
  fs::path folder = fs::absolute(from).lexically_normal();
  for (;;) {
    fs::path file = folder / kCourseFileName;
    if (fs::exists(file)) return file;
    // The parent of "/" is "/" itself, so without this test the search would never end.
    if (folder == folder.root_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  throw Error(std::string("no ") + kCourseFileName + " here or in any folder above " +
              printable(fs::absolute(from).string()) +
              " (make a course folder with: login_check init DIR)");
}

std::string course_file_text(const std::string& roster, const std::string& passwords,
                             const std::string& draw, const std::vector<std::string>& platforms) {
  std::ostringstream text;
  text << "# A login_check course: what it is made of and where each step writes.\n"
          "# Paths are this folder's unless absolute; \"~/\" is your home. Nothing\n"
          "# here is a password. `login_check status` tells what is done and next.\n";
  for (const CourseKey& key : kCourseKeys) {
    text << "\n";
    std::string_view comment = key.comment;
    while (!comment.empty()) {
      std::size_t end = comment.find('\n');
      text << "# " << comment.substr(0, end) << "\n";
      // On the last line end is npos, and npos + 1 wraps to 0: nothing would be removed and the
      // loop would not end.
      comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
    }
    std::string value;
    if (key.name == "roster") value = roster;
    if (key.name == "passwords") value = passwords;
    if (key.kind == CourseKey::kLevel) {
      text << key.name << " = " << quoted(draw) << "\n";
    } else if (key.kind == CourseKey::kPlatforms) {
      std::string list;
      for (const std::string& platform : platforms)
        list += (list.empty() ? "" : ", ") + quoted(platform);
      text << key.name << " = "
           << (platforms.empty() ? std::string(key.fallback) : "[" + list + "]") << "\n";
    } else if (!value.empty()) {
      text << key.name << " = " << quoted(value) << "\n";
    } else if (!key.fallback.empty()) {
      text << key.name << " = " << quoted(std::string(key.fallback)) << "\n";
    } else {
      // Written as a comment because read_course_file refuses an empty path; a live roster = ""
      // would make the new file unreadable. draw is written even when empty, since there "" means
      // none.
      text << "# " << key.name << " = \"\"\n";
    }
  }
  return text.str();
}

void require_own_course(const CourseFile& course) {
  // `what`: the path's place in the course, for the message.
  auto check = [&](const fs::path& path, const std::string& what) {
    const std::string at = printable(path.string()) + " (" + what + ")";
    struct stat st {};
    // A link is judged by who made it, and by what it leads to.
    for (bool follow : {false, true}) {
      if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return;
      if (st.st_uid != ::geteuid() && st.st_uid != 0)
        throw Error(at + ": belongs to user " + std::to_string(st.st_uid) +
                    ", not to you, and what it holds decides what runs as you; use a course of "
                    "your own");
      if (!follow && S_ISLNK(st.st_mode)) continue;
      if ((st.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw Error(at + ": can be written by others (mode " + mode +
                    "), and what it holds decides what runs as you; chmod go-w " +
                    printable(path.string()));
      }
      return;
    }
  };
  check(course.file, "the course file");
  check(course.folder, "the course folder");
  for (const CourseKey& key : kCourseKeys) {
    for (const char* named : {"source", "sets", "builds", "delivery"})
      if (key.name == std::string_view(named))
        check(course.*key.path, "the course file's key '" + std::string(named) + "'");
  }
}

}  // namespace login_check
