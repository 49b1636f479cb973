#include "course/verbs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/error.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/records.h"
#include "base/release_form.h"
#include "base/remove_tree.h"
#include "commands/commands.h"
#include "course/class_list.h"
#include "course/student_platforms.h"
#include "grading/course.h"
#include "handout/handout_zip.h"
#include "intake/collect.h"
#include "outputs/sheet.h"
#include "staff/draw.h"
#include "staff/roster.h"

namespace login_check {

namespace fs = std::filesystem;

namespace {

// The file a verb writes when its work is checked: the verifier's verdict
// for one platform's builds, newer than each of them while it holds.
constexpr char kVerifiedStamp[] = "verified";
// And the packer's: every archive of the platform's folder checked against
// its build, and made again or kept byte for byte (time included) where
// it holds it already.
constexpr char kPackedStamp[] = "packed";

std::string shown(const fs::path& path) { return printable(path.string()); }

// A path of the course as said to staff: the course folder's own, short.
std::string in_course(const CourseFile& course, const fs::path& path) {
  // The relative form is worked out from the text of the two paths alone, without touching the
  // disk, so it also serves for folders not made yet.
  if (is_inside(path, course.folder)) return shown(path.lexically_relative(course.folder));
  return shown(path);
}

// Puts the course file's value for an option in place unless given.
void fill(std::string& given, const fs::path& value) {
  if (given.empty()) given = value.string();
}

// `path` must be there, or the refusal names the key that says where it is
// and, where one makes it, the verb to run first.
void require_there(const CourseFile& course, fs::path CourseFile::*key, const fs::path& path,
                   std::string_view made_by) {
  if (fs::exists(path)) return;
  std::string said = key_at(course, key) + ": " + shown(path) + " does not exist";
  if (!made_by.empty()) said += "; run " + std::string(made_by) + " first";
  throw Error(said);
}

// The names of the sets in the course's sets folder, sorted.
std::vector<std::string> set_names(const CourseFile& course) {
  // A sets folder that is not there yet gives an empty list rather than an error, because the
  // iterator's constructor reports into ec. The extension is dropped: ada.params is listed as ada,
  // the stem from which course_status forms the executable and archive names.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(course.sets, ec))
    if (entry.path().extension() == ".params") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing is returned for a file that is missing or cannot be read, so callers can treat the
// absence as a step not done instead of catching an error.
std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

std::string executable_name(const std::string& name, const std::string& platform) {
  return name + std::string(platform_named(platform)->suffix);
}

// Runs a program (found on PATH, as a shell would) with login_check's own
// streams, in `folder`; its exit status, or 128 plus the signal that
// ended it.
int run_program(const std::vector<std::string>& argv, const fs::path& folder) {
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  if (child == 0) {
    // What login_check holds back (an interrupt it answers itself) the
    // program takes as it usually does.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execvp(words[0], words.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      throw Error(std::string("waiting for ") + argv[0] + ": " + std::strerror(errno));
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void say(const std::string& line) { std::fprintf(stderr, "login_check: %s\n", line.c_str()); }

// --- init ---------------------------------------------------------------

}  // namespace

namespace {

// Private files as typed are the working folder's, not the course's.
std::string absolute_path(const std::string& path) {
  return path.empty() ? path : fs::absolute(path).lexically_normal().string();
}

// --platforms LIST: each a platform, once.
std::vector<std::string> platforms_given(const std::string& list) {
  std::vector<std::string> platforms;
  if (list.empty()) return platforms;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = std::min(list.find(',', start), list.size());
    platforms.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < platforms.size(); ++i)
    if (!platform_named(platforms[i]) ||
        std::find(platforms.begin(), platforms.begin() + static_cast<std::ptrdiff_t>(i),
                  platforms[i]) != platforms.begin() + static_cast<std::ptrdiff_t>(i))
      throw Error("option --platforms: expected linux, windows or linux,windows, not " +
                  printable(list));
  return platforms;
}

// Checked as the options they are, before anything is made: the course
// file would name its own keys, in a file the user has not seen.
void check_init_options(const InitArgs& given, const fs::path& folder) {
  if (!given.draw.empty()) {
    draw_level(given.draw, {});
    if (given.passwords.empty())
      throw Error(
          "option --draw: expected --passwords FILE too, the private file the drawn "
          "passwords go to");
  }
  for (auto [option, value] :
       {std::pair{"--roster", &given.roster}, std::pair{"--passwords", &given.passwords}}) {
    const std::string path = absolute_path(*value);
    if (path.empty()) continue;
    if (is_inside(path, folder))
      throw Error(std::string("option ") + option + ": " + printable(path) + " is inside " +
                  shown(folder) + "; keep the private files outside the course folder");
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder)) &&
      (!fs::is_directory(fs::symlink_status(folder)) || !fs::is_empty(folder, ec)))
    throw Error(shown(folder) + ": already exists and is not an empty folder; it was kept");
  if (!given.from_sheet.empty()) {
    if (given.roster.empty())
      throw Error("option --from-sheet: expected --roster FILE too, the new roster it makes");
    if (given.draw.empty())
      throw Error(
          "option --from-sheet: expected --draw LEVEL and --passwords FILE too: a platform's "
          "class list holds no passwords");
    if (fs::exists(fs::symlink_status(absolute_path(given.roster))))
      throw Error("option --roster: " + printable(absolute_path(given.roster)) +
                  " already exists; --from-sheet makes it new, and it was kept");
  }
}

int init(const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  if (words.empty() || words.front().rfind("--", 0) == 0)
    throw Error("expected the course folder to make: login_check init DIR (see --help)");
  const fs::path folder = fs::absolute(words.front()).lexically_normal();
  words.erase(words.begin());
  const InitArgs given = parse_args<InitArgs>(words, kInitOptions);
  const std::vector<std::string> platforms = platforms_given(given.platforms);
  check_init_options(given, folder);
  // A class list from the platform, where nobody retypes it: the roster
  // (a new private file) and the platform's numbers, made before anything
  // is written.
  std::string roster_text, names_text;
  if (!given.from_sheet.empty()) roster_from_sheet(given.from_sheet, roster_text, names_text);
  const std::string text = course_file_text(absolute_path(given.roster),
                                            absolute_path(given.passwords), given.draw, platforms);
  fs::path made = make_out_dir(folder.string(), "init");
  const fs::path file = folder / kCourseFileName;
  try {
    // It will hold the answers, the grades and the students' files: the
    // staff's alone, as the roster is.
    if (::chmod(folder.c_str(), 0700) != 0)
      throw Error(shown(folder) + ": cannot make it private: " + std::strerror(errno));
    write_file_atomically(file.string(), text, 0666, Existing::kKeep);
    // Checked as every verb will read it: a private file inside the
    // folder, or a level that is none, is refused now.
    CourseFile course = read_course_file(file);
    fs::create_directory(course.submissions);
    if (!roster_text.empty()) {
      write_file_atomically(course.names.string(), names_text, 0600, Existing::kKeep);
      // Last: the one file outside the folder, taken back with it.
      write_file_atomically(course.roster.string(), roster_text, 0600, Existing::kKeep);
    }
  } catch (...) {
    std::error_code ec;
    if (!made.empty())
      fs::remove_all(made, ec);
    else
      fs::remove(file, ec);
    // The names file init made, in the folder as init writes it.
    if (!roster_text.empty() && made.empty()) fs::remove(folder / "names.tsv", ec);
    throw;
  }
  say("made " + shown(file) + "; read it, then run login_check status in " + shown(folder));
  return 0;
}

// --- sets ---------------------------------------------------------------

int sets(const CourseFile& course, ParamsArgs args) {
  if (args.roster.empty()) {
    if (course.roster.empty())
      throw Error(key_at(course, &CourseFile::roster) + ": not set; name the private roster");
    require_there(course, &CourseFile::roster, course.roster, "");
    fill(args.roster, course.roster);
  }
  fill(args.out_dir, course.sets);
  if (!course.draw.empty()) {
    if (args.draw.empty()) args.draw = course.draw;
    fill(args.passwords, course.passwords);
  }
  // The students' platforms are checked against the course's before any
  // set is written; a roster with bad lines is left to the set maker,
  // which names each.
  std::string platforms;
  bool read = false;
  if (args.out_dir == course.sets.string()) {
    const Roster roster = load_roster(args.roster, !args.draw.empty());
    if (roster.errors.empty()) {
      platforms = student_platforms_text(roster, args.roster, course);
      read = true;
    }
  }
  const int status = params_command(args);
  if (status == 0 && read)
    write_file_atomically(course.student_platforms.string(), platforms, 0644);
  return status;
}

// --- build --------------------------------------------------------------

// The delivery is installed beside itself, under a name of this process,
// and put in place whole once every platform's builds are in it: an
// interrupted or failed build leaves the last complete delivery, or none.
// What a killed build left beside it is swept by the next.
fs::path staged_delivery(const CourseFile& course) {
  const fs::path parent = course.delivery.parent_path();
  const std::string prefix = "." + course.delivery.filename().string() + ".staged-";
  std::error_code ec;
  fs::create_directories(parent, ec);
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::optional<std::uint64_t> pid = decimal_number(name.substr(prefix.size()));
    if (pid && *pid <= INT32_MAX && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)
      remove_tree(it->path().string());
  }
  return parent / (prefix + std::to_string(::getpid()));
}

// Puts the staged delivery in the place of the last one, in one step
// where there is one (RENAME_EXCHANGE), then removes the last one.
void put_delivery_in_place(const fs::path& staged, const fs::path& delivery) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, delivery.c_str(), RENAME_EXCHANGE) == 0) {
    remove_tree(staged.string());
    return;
  }
  if (errno != ENOENT || ::rename(staged.c_str(), delivery.c_str()) != 0)
    throw Error("cannot put the delivery in place at " + shown(delivery) + ": " +
                std::strerror(errno));
}

// The sets a platform's delivery is built and verified from: the course's
// sets where every student is given the platform; else a folder of the
// platform's own beside its build, of copies of its students' sets alone
// (a copy written only where it differs, so that what is built stays
// built, and a set of a student no longer given the platform removed).
fs::path platform_sets(const CourseFile& course, const StudentPlatforms& platforms,
                       const std::string& platform) {
  const std::vector<std::string> names = set_names(course);
  if (std::all_of(names.begin(), names.end(),
                  [&](const std::string& name) { return platforms.gets(name, platform); }))
    return course.sets;
  const fs::path folder = course.build_folder(platform) / "sets";
  fs::create_directories(folder);
  for (const std::string& name : names) {
    if (!platforms.gets(name, platform)) continue;
    const std::string file = name + ".params";
    const std::string set = read_file((course.sets / file).string());
    std::error_code ec;
    if (!fs::exists(folder / file, ec) || read_file((folder / file).string()) != set)
      write_file_atomically((folder / file).string(), set, 0644);
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() == ".params" && !platforms.gets(path.stem().string(), platform))
      fs::remove(path);
  }
  return folder;
}

// The platforms some student is given builds for, in the course's order.
std::vector<std::string> platforms_in_use(const CourseFile& course,
                                          const StudentPlatforms& platforms) {
  const std::vector<std::string> names = set_names(course);
  std::vector<std::string> used;
  for (const std::string& platform : course.platforms)
    if (names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          return platforms.gets(name, platform);
        }))
      used.push_back(platform);
  return used;
}

int build(const CourseFile& course, const BuildArgs& args) {
  // Ctrl-C reaches the builds login_check runs, which stop; login_check
  // waits for them and then says what stopped and what is left.
  InterruptsHeld held;
  std::vector<std::string> jobs;
  if (!args.jobs.empty())
    jobs = {"--parallel", std::to_string(count_option("--jobs", args.jobs, 1, 256, 1))};
  require_there(course, &CourseFile::sets, course.sets, "login_check sets");
  if (!fs::exists(course.source / "CMakePresets.json"))
    throw Error(key_at(course, &CourseFile::source) + ": " + shown(course.source) +
                " holds no login_check source (no CMakePresets.json)");
  const fs::path staged = staged_delivery(course);
  struct Unstage {
    const fs::path& staged;
    ~Unstage() { remove_tree(staged.string()); }
  } unstage{staged};
  auto left = [&] {
    return fs::exists(course.delivery)
               ? "the last complete delivery in " + in_course(course, course.delivery) + " is kept"
               : std::string("no delivery was installed");
  };
  const StudentPlatforms platforms(course);
  const std::vector<std::string> names = set_names(course);
  const std::vector<std::string> in_use = platforms_in_use(course, platforms);
  for (const std::string& platform : course.platforms) {
    const fs::path folder = course.build_folder(platform);
    if (!std::ranges::count(in_use, platform)) {
      say("no student is given " + platform + " builds; none made");
      continue;
    }
    const fs::path sets = platform_sets(course, platforms, platform);
    // A build of a student no longer given the platform is no longer of
    // its delivery: verified or packed, it would be handed out.
    for (const std::string& name : names)
      if (!platforms.gets(name, platform))
        fs::remove(folder / "delivery" / executable_name(name, platform));
    const std::string preset(platform_named(platform)->preset);
    say("building the " + platform + " delivery in " + in_course(course, folder));
    // The project's presets, from its source folder; only the delivery's
    // targets: the staff tools are built once, with the project, and the
    // generator and the packer of that build are run again where they are
    // the course source's (the configure step tells, and builds its own
    // where they are not).
    const std::vector<std::vector<std::string>> steps = {
        {"cmake", "--preset", preset, "-B", folder.string(),
         "-DLOGIN_CHECK_BUILDS_DIR=" + sets.string(),
         std::string("-DLOGIN_CHECK_PREBUILT_TOOLS=") + LOGIN_CHECK_BUILT_TOOLS_DIR},
        [&] {
          std::vector<std::string> step = {"cmake", "--build", folder.string(), "--target",
                                           "login_check_delivery_builds"};
          step.insert(step.end(), jobs.begin(), jobs.end());
          return step;
        }(),
        {"cmake", "--install", folder.string(), "--prefix", staged.string()},
    };
    for (const std::vector<std::string>& step : steps) {
      const int status = run_program(step, course.source);
      try {
        throw_if_interrupted();
      } catch (const Interrupted&) {
        say("interrupted: the " + platform + " build stopped at 'cmake " + step[1] + "'; " +
            left() + "; login_check build goes on from where it stopped");
        throw;
      }
      if (status != 0)
        throw Error("the " + platform + " build stopped at 'cmake " + step[1] + "' (exit status " +
                    std::to_string(status) + "; its messages are above); " + left());
    }
  }
  {
    InterruptsHeld placing;
    put_delivery_in_place(staged, course.delivery);
  }
  say("installed in " + in_course(course, course.delivery) + "; next: login_check verify");
  return 0;
}

// --- verify and pack ----------------------------------------------------

// Runs a per-platform command once per platform some student of the
// course is given, or once when `given` (the option that names the folder)
// was given; the worst exit status.
template <typename Args, typename Run>
int per_platform(const CourseFile& course, const StudentPlatforms& platforms, const Args& args,
                 const std::string& given, Run run) {
  if (!given.empty()) return run(args, std::string());
  int worst = 0;
  for (const std::string& platform : platforms_in_use(course, platforms))
    worst = std::max(worst, run(args, platform));
  return worst;
}

int verify(const CourseFile& course, const VerifyArgs& args) {
  const StudentPlatforms platforms(course);
  return per_platform(
      course, platforms, args, args.executables, [&](VerifyArgs mine, const std::string& platform) {
        if (mine.sets.empty())
          require_there(course, &CourseFile::sets, course.sets, "login_check sets");
        // A platform's builds are of its students alone: the others of
        // the roster have none here.
        if (mine.sets.empty() && !platform.empty()) {
          mine.sets = platform_sets(course, platforms, platform).string();
          mine.part_of_roster = mine.sets != course.sets.string();
        }
        fill(mine.sets, course.sets);
        if (mine.roster.empty()) {
          fs::path passwords = course.passwords_source();
          require_there(course, course.draw.empty() ? &CourseFile::roster : &CourseFile::passwords,
                        passwords, course.draw.empty() ? "" : "login_check sets");
          fill(mine.roster, passwords);
        }
        if (platform.empty()) return verify_command(mine);
        const fs::path builds = course.build_folder(platform) / "delivery";
        require_there(course, &CourseFile::builds, builds, "login_check build");
        fill(mine.executables, builds);
        say("verifying the " + platform + " builds in " + in_course(course, builds));
        int status = verify_command(mine);
        // Each build is there and checked, with its own password: the mark
        // `status` reads, newer than every build while it holds.
        if (status == 0)
          write_file_atomically((course.build_folder(platform) / kVerifiedStamp).string(),
                                "every build verified\n");
        return status;
      });
}

int pack(const CourseFile& course, const PackArgs& args) {
  return per_platform(course, StudentPlatforms(course), args, args.delivery,
                      [&](PackArgs mine, const std::string& platform) {
                        if (platform.empty()) {
                          fill(mine.out, course.archives);
                          return pack_command(mine);
                        }
                        const fs::path builds = course.build_folder(platform) / "delivery";
                        require_there(course, &CourseFile::builds, builds, "login_check build");
                        fill(mine.delivery, builds);
                        // --out for a course of both platforms holds a folder of each, as the
                        // archives folder does: the two would share their students' names.
                        if (!args.out.empty() && course.platforms.size() > 1)
                          mine.out = (fs::path(args.out) / platform).string();
                        fill(mine.out, course.archives / platform);
                        const int status = pack_command(mine);
                        if (status == 0 && mine.out == (course.archives / platform).string())
                          write_file_atomically(
                              (course.build_folder(platform) / kPackedStamp).string(),
                              "every archive checked against its build\n");
                        return status;
                      });
}

// --- handout ------------------------------------------------------------

// The zip a platform's upload of feedback files in a zip takes back: each
// student's archive in the folder its bulk download names for them, read
// from the assignment's grading worksheet.
// The assignment's offline grading worksheet, the one sheet whose
// platform takes feedback files back in a zip.
std::pair<std::vector<SheetRecord>, SheetColumns> read_worksheet(const std::string& worksheet) {
  std::vector<SheetRecord> records = read_sheet_records(read_file(worksheet), worksheet);
  SheetColumns columns = sheet_columns(records, worksheet);
  if (columns.kind != SheetKind::kWorksheet)
    throw Error(worksheet +
                ": expected the assignment's offline grading worksheet (Identifier, Full name): "
                "only its platform takes feedback files back in a zip; for Canvas or a grade "
                "centre, see docs/delivery.md");
  return {std::move(records), columns};
}

// The student a worksheet's row is, by its number as a --names line gives
// it, else by its full name, as a download's folder is placed; and the
// folder the platform names for them (its full name with "_" made
// spaces, the number, the plugin; made safe for any extractor). None,
// said in `notes`, for a row of no one.
std::optional<std::pair<std::size_t, std::string>> worksheet_student(
    const SheetRecord& record, const SheetColumns& columns, const StudentNames& names,
    const std::string& worksheet, std::vector<std::string>& notes) {
  auto cell = [&](std::optional<std::size_t> c) {
    return c && *c < record.cells.size() ? record.cells[*c].value : std::string();
  };
  const std::string identifier = cell(columns.identifier), full_name = cell(columns.second_name);
  if (identifier.empty() && full_name.empty()) return std::nullopt;
  const std::string number(number_in(identifier));
  std::vector<std::size_t> named =
      number.empty() ? std::vector<std::size_t>{} : names.exactly(number);
  if (named.size() != 1) named = names.in(full_name);
  if (named.size() != 1 || number.empty()) {
    notes.push_back(worksheet + ": line " + std::to_string(record.line) + ": " +
                    printable(identifier) + " (" + printable(full_name) +
                    "): placed in no student; nothing for them");
    return std::nullopt;
  }
  std::string person = full_name;
  std::replace(person.begin(), person.end(), '_', ' ');
  return std::pair{named.front(), zip_safe_part(person + "_" + number + "_assignsubmission_file")};
}

int handout(const CourseFile& course, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  if (words.empty() || words.front().rfind("--", 0) == 0)
    throw Error("expected the assignment's grading worksheet: login_check handout WORKSHEET");
  const std::string worksheet = words.front();
  words.erase(words.begin());
  const HandoutArgs given = parse_args<HandoutArgs>(words, kHandoutOptions);
  const fs::path out =
      given.out.empty() ? course.archives / "platform-handout.zip" : fs::path(given.out);
  const auto [records, columns] = read_worksheet(worksheet);
  require_there(course, &CourseFile::sets, course.sets, "login_check sets");
  const std::vector<NamedSet> sets = read_sets(course.sets.string());
  Aliases aliases;
  if (fs::exists(course.names))
    aliases = read_aliases(course.names.string(), sets, [](const std::string& line) {
      std::fprintf(stderr, "login_check: %s\n", line.c_str());
    });
  const StudentNames names(sets, aliases);
  std::vector<ZipEntry> entries;
  std::vector<std::string> contents;  // the archives, kept for the entries' views
  std::vector<std::size_t> rows_of(sets.size(), 0);
  std::vector<std::string> notes;
  const StudentPlatforms platforms(course);
  contents.reserve(records.size() * course.platforms.size());
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto placed = worksheet_student(records[r], columns, names, worksheet, notes);
    if (!placed) continue;
    const auto& [student, folder] = *placed;
    if (++rows_of[student] > 1) continue;
    for (const std::string& platform : platforms.of(sets[student].name)) {
      const fs::path archive = course.archives / platform / (sets[student].name + ".zip");
      if (!fs::exists(archive))
        throw Error(in_course(course, archive) + ": missing; run login_check pack first");
      contents.push_back(read_file(archive.string()));
      const std::string entry = sets[student].name +
                                (course.platforms.size() > 1 ? "-" + platform : std::string()) +
                                ".zip";
      entries.push_back({folder + "/" + entry, contents.back(), 0644});
    }
  }
  for (std::size_t s = 0; s < sets.size(); ++s) {
    if (rows_of[s] == 0)
      notes.push_back(printable(sets[s].name) + ": in no row of " + worksheet +
                      "; not in the zip (hand it out another way)");
    if (rows_of[s] > 1)
      notes.push_back(printable(sets[s].name) + ": in " + std::to_string(rows_of[s]) + " rows of " +
                      worksheet + "; only the first has it");
  }
  if (entries.empty()) throw Error(worksheet + ": no row placed in a student; nothing was written");
  std::sort(entries.begin(), entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  const std::string zip = zip_archive(entries, out.string());
  // The students' builds, for the platform alone until uploaded.
  write_file_atomically(out.string(), zip, 0600, Existing::kReplace);
  for (const std::string& note : notes) std::fprintf(stderr, "login_check: %s\n", note.c_str());
  say("wrote " + in_course(course, out) + ": " + std::to_string(entries.size()) +
      " archive(s), each in the folder the platform names for its student; upload it on the "
      "assignment's page as feedback files in a zip");
  return 0;
}

// --- grade --------------------------------------------------------------

// What each student handed in, by the grading: what `decide` binds a
// decision to.
constexpr char kHandedIn[] = "handed-in.tsv";

// The latest grading's folder (the folders are named after their times),
// or none.
std::optional<fs::path> latest_grading(const CourseFile& course) {
  // By the time, then the number of a second grading in the same second
  // (TIME-2, ..., TIME-10): as numbers, not as text.
  auto order = [](const std::string& name) {
    const std::size_t dash = name.find('-', name.find('T'));
    const std::optional<std::uint64_t> n =
        dash == std::string::npos ? 1 : decimal_number(name.substr(dash + 1));
    return std::pair{name.substr(0, dash), n.value_or(0)};
  };
  std::error_code ec;
  std::optional<std::string> latest;
  for (auto it = fs::directory_iterator(course.grades, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (!latest || order(name) > order(*latest))) latest = name;
  }
  if (!latest) return std::nullopt;
  return course.grades / *latest;
}

// A grading's own folder in the course's grades, named after its time
// (UTC), so that an earlier grading is never replaced.
fs::path grading_folder(const CourseFile& course) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H%M%SZ", std::gmtime(&now));
  fs::create_directories(course.grades);
  fs::path folder = course.grades / stamp;
  // Names and outcomes of the class: for staff only. A second grading in
  // the same second gets a folder of its own too.
  int made = mkdir(folder.c_str(), 0700);
  for (int n = 2; made != 0 && errno == EEXIST && n < 100; ++n) {
    folder = course.grades / (std::string(stamp) + "-" + std::to_string(n));
    made = mkdir(folder.c_str(), 0700);
  }
  if (made != 0)
    throw Error(key_at(course, &CourseFile::grades) + ": cannot make " + shown(folder) + ": " +
                std::strerror(errno));
  return folder;
}

// A missing folder or a plain file counts as having no entries; is_empty is reached only for a
// folder.
bool has_entries(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec);
}

int grade(const CourseFile& course, GradeArgs args) {
  // The course's own columns, where it has them: a merge of its parts
  // gives the table a whole grading gives.
  auto course_columns = [&] {
    if (args.points.empty() && fs::exists(course.points)) fill(args.points, course.points);
    // In a course of both platforms, each student's: as the roster named
    // it, else the course's.
    if (course.platforms.size() > 1 && args.platforms.empty() && args.course_platforms.empty()) {
      if (fs::exists(course.student_platforms)) fill(args.platforms, course.student_platforms);
      const StudentPlatforms platforms(course);
      for (const std::string& platform : platforms.of_the_rest())
        args.course_platforms += (args.course_platforms.empty() ? "" : ",") + platform;
    }
  };
  // A merge reads only the parts given, and --identify one file: neither
  // is of the course's folders.
  if (args.merge) course_columns();
  if (args.merge || !args.identify.empty()) return grade_command(args);
  if (args.sets.empty()) require_there(course, &CourseFile::sets, course.sets, "login_check sets");
  fill(args.sets, course.sets);
  const bool submissions = !args.submissions.empty() || has_entries(course.submissions);
  const bool answers = !args.answers.empty() || fs::exists(course.answers);
  if (!submissions && !answers)
    throw Error("nothing to grade: no files in " + in_course(course, course.submissions) + " (" +
                key_at(course, &CourseFile::submissions) + ") and no " +
                in_course(course, course.answers) + " (" + key_at(course, &CourseFile::answers) +
                ")");
  if (answers) fill(args.answers, course.answers);
  if (submissions) {
    fill(args.submissions, course.submissions);
    if (args.deliveries.empty()) {
      const fs::path bin = course.delivery / "bin";
      require_there(course, &CourseFile::delivery, bin, "login_check build");
      args.deliveries.push_back(bin.string());
    }
    if (args.names.empty() && fs::exists(course.names)) fill(args.names, course.names);
  }
  if (args.decisions.empty() && fs::exists(course.decisions))
    fill(args.decisions, course.decisions);
  // A part of the course, graded from the course's files, is written to
  // standard output for --merge to join; the outputs are the merge's.
  if (!args.shard.empty()) return grade_command(args);
  course_columns();
  const fs::path folder = grading_folder(course);
  const bool csv = args.csv;
  fill(args.html, folder / "report.html");
  fill(args.xlsx, folder / "grades.xlsx");
  fill(args.handed_in, folder / kHandedIn);
  if (!args.fill.empty()) fill(args.filled, folder / fs::path(args.fill).filename());
  // A feedback zip named alone goes with the rest of the grading, where a
  // second grading does not find it in its way.
  if (!args.feedback.empty() && fs::path(args.feedback).filename() == fs::path(args.feedback))
    args.feedback = (folder / args.feedback).string();
  const fs::path table = folder / (csv ? "grades.csv" : "grades.tsv");
  try {
    int status = grade_command(args, table.string());
    say("graded into " + in_course(course, folder));
    return status;
  } catch (...) {
    // Nothing was written: the grading's folder goes too.
    std::error_code ec;
    fs::remove(folder, ec);
    throw;
  }
}

}  // namespace

// --- status -------------------------------------------------------------

namespace {

// What `status` says, a line or a few per step, with the first step not
// done, or stale, as the next.
class Status {
 public:
  explicit Status(const CourseFile& course)
      : course_(course), names_(set_names(course)), platforms_(course) {}

  std::string text() {
    text_ = "course: " + shown(course_.file) + "\n";
    sets();
    for (const std::string& platform : platforms_in_use(course_, platforms_)) builds(platform);
    hand_backs();
    grading();
    text_ +=
        "next: " + (next_.empty() ? std::string("nothing; the course is graded") : next_) + "\n";
    return text_;
  }

 private:
  void step(const std::string& command) {
    if (next_.empty()) next_ = command;
  }
  std::string in_course(const fs::path& path) const {
    return login_check::in_course(course_, path);
  }

  void sets() {
    if (names_.empty()) {
      text_ += "sets: none yet in " + in_course(course_.sets) + "\n";
      step("login_check sets");
    } else {
      text_ += "sets: " + std::to_string(names_.size()) + " in " + in_course(course_.sets) + "\n";
    }
  }

  struct Counts {
    std::size_t built = 0, stale = 0, packed = 0, installed = 0, unreleased = 0;
    std::optional<fs::file_time_type> newest;  // of the builds
  };

  // The students given builds for `platform`.
  std::vector<std::string> names_of(const std::string& platform) const {
    std::vector<std::string> names;
    for (const std::string& name : names_)
      if (platforms_.gets(name, platform)) names.push_back(name);
    return names;
  }

  Counts count(const std::string& platform) const {
    const fs::path builds = course_.build_folder(platform) / "delivery";
    const auto packed = modified(course_.build_folder(platform) / kPackedStamp);
    Counts counts;
    for (const std::string& name : names_of(platform)) {
      const std::string file = executable_name(name, platform);
      auto build = modified(builds / file);
      if (!build) continue;
      ++counts.built;
      counts.newest = counts.newest ? std::max(*counts.newest, *build) : *build;
      if (auto set = modified(course_.sets / (name + ".params")); set && *set > *build)
        ++counts.stale;
      // An archive older than its build was kept by a pack after it where
      // it held that build already.
      if (auto archive = modified(course_.archives / platform / (name + ".zip"));
          archive && (*archive >= *build || (packed && *packed >= *build)))
        ++counts.packed;
      // Installed means in the form it is handed out in, as the
      // verifier and the packer read it: an interrupted build's is not.
      if (const fs::path at = course_.delivery / "bin" / file; fs::exists(at)) {
        bool released = false;
        try {
          released = unreleased_part(read_file(at.string())).empty();
        } catch (const Error&) {
        }
        ++(released ? counts.installed : counts.unreleased);
      }
    }
    return counts;
  }

  void builds(const std::string& platform) {
    const fs::path builds = course_.build_folder(platform) / "delivery";
    const Counts counts = count(platform);
    const std::size_t all = names_of(platform).size();
    const std::string of = " of " + std::to_string(all);
    text_ +=
        platform + " builds: " + std::to_string(counts.built) + of + " in " + in_course(builds);
    if (counts.stale) text_ += "; " + std::to_string(counts.stale) + " older than their set";
    text_ += "; " + std::to_string(counts.installed) + of + " installed in " +
             in_course(course_.delivery / "bin");
    if (counts.unreleased)
      text_ += "; " + std::to_string(counts.unreleased) +
               " there not in release form (a build cut short)";
    text_ += "\n";
    if (names_.empty()) return;
    if (counts.built < all || counts.stale || counts.installed < all) step("login_check build");
    auto verified = modified(course_.build_folder(platform) / kVerifiedStamp);
    const bool checked =
        verified && counts.newest && *verified >= *counts.newest && counts.built == all;
    text_ += platform + " verified: " + (checked ? "yes, after the last build" : "no") + "\n";
    if (!checked) step("login_check verify");
    text_ += platform + " archives: " + std::to_string(counts.packed) + of + " in " +
             in_course(course_.archives / platform) + "\n";
    if (counts.packed < all) step("login_check pack");
  }

  void hand_backs() {
    std::error_code ec;
    std::size_t handed_back = 0;
    for (auto it = fs::directory_iterator(course_.submissions, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++handed_back;
    answers_ = fs::exists(course_.answers);
    text_ +=
        "handed back: " + std::to_string(handed_back) + " in " + in_course(course_.submissions) +
        "; answers: " + (answers_ ? in_course(course_.answers) : std::string("none yet")) + "\n";
    if (!handed_back && !answers_)
      step("hand the archives out; put what comes back in " + in_course(course_.submissions) +
           " and the typed answers in " + in_course(course_.answers));
  }

  // The rows of a grading's table that need a look, and so a person's
  // decision: its outcome column, found by its header (a course's own
  // columns, a platform's or points, may come first), in the table as the
  // grading wrote it (TSV, or CSV with --csv). A table that cannot be read
  // counts none.
  static std::size_t rows_to_decide(const fs::path& folder) {
    const std::string_view needs = name_of(Outcome::kNeedsALook);
    std::size_t count = 0;
    std::error_code ec;
    try {
      std::vector<std::vector<std::string>> rows;
      if (const fs::path tsv = folder / "grades.tsv"; fs::is_regular_file(tsv, ec)) {
        const std::string text = read_file(tsv.string());
        for (std::string_view rest = text; !rest.empty();) {
          const std::vector<std::string_view> cells = split_tabs(take_line(rest));
          rows.emplace_back(cells.begin(), cells.end());
        }
      } else if (const fs::path csv = folder / "grades.csv"; fs::is_regular_file(csv, ec)) {
        for (const SheetRecord& record :
             read_sheet_records(read_file(csv.string()), csv.string())) {
          rows.emplace_back();
          for (const auto& cell : record.cells) rows.back().push_back(cell.value);
        }
      }
      if (rows.empty()) return 0;
      const auto column = static_cast<std::size_t>(
          std::find(rows[0].begin(), rows[0].end(), "outcome") - rows[0].begin());
      for (std::size_t r = 1; r < rows.size(); ++r)
        count += rows[r].size() > column && rows[r][column] == needs;
    } catch (const Error&) {
    }
    return count;
  }

  void grading() {
    const std::optional<fs::path> folder = latest_grading(course_);
    if (!folder) {
      text_ += "graded: not yet\n";
      step("login_check grade");
      return;
    }
    std::error_code ec;
    const std::string latest = folder->filename().string();
    auto graded = modified(*folder);
    auto newer = [&](const fs::path& path) {
      auto time = modified(path);
      return time && graded && *time > *graded;
    };
    bool stale = newer(course_.submissions) || newer(course_.answers);
    for (auto it = fs::directory_iterator(course_.submissions, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      stale = stale || newer(it->path());
    text_ += "graded: " + in_course(course_.grades / latest) +
             (stale ? "; handed back or answered since" : "") + "\n";
    if (stale) step("login_check grade");
    if (const std::size_t open = rows_to_decide(*folder))
      text_ += "to decide: " + std::to_string(open) +
               " row(s) that need a look, each for a person (login_check decide NAME OUTCOME "
               "NOTE, then login_check grade)\n";
  }

  const CourseFile& course_;
  const std::vector<std::string> names_;
  const StudentPlatforms platforms_;
  std::string text_, next_;
  bool answers_ = false;
};

}  // namespace

std::string course_status(const CourseFile& course) { return Status(course).text(); }

std::string login_check_help() {
  std::string text = R"(usage: login_check VERB [options]
       login_check VERB --help

Runs a course, start to finish, inside a course folder whose course file
(course.toml) names where everything is: no path to type after init. Each
verb runs the work of one staff tool (login_check_params, _verify, _pack,
_grade), which stay for scripts; an option given to a verb overrides the
course file.

verbs:
)";
  for (const Verb& verb : kVerbs) {
    std::string name(verb.name);
    // Pads the name to a column of 8, so "init" gets 4 spaces and "verify" 2. A verb's name must
    // not exceed 8 characters: the subtraction is unsigned and would wrap to a huge count.
    text += "  " + name + std::string(8 - name.size(), ' ') + std::string(verb.summary) + "\n";
  }
  text += R"(
A course: login_check init DIR --roster FILE; cd DIR; then sets, build,
verify, pack; hand the archives out; put what comes back in submissions/;
grade. login_check status says what is done and what is next.

exit status: as the tool a verb drives; 2 on any error.
)";
  return text;
}

std::string summary_sentence(const Verb& verb) {
  std::string sentence(verb.summary);
  // toupper is defined only for values of unsigned char and EOF, hence the inner cast where char
  // is signed.
  if (!sentence.empty())
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + ".";
}

std::string verb_help(const Verb& verb) {
  std::string text = "usage: login_check " + std::string(verb.name);
  if (!verb.usage.empty()) text += " " + std::string(verb.usage);
  text += "\n\n" + summary_sentence(verb) + "\n";
  if (!verb.about.empty()) text += "\n" + std::string(verb.about) + "\n";
  if (!verb.course_file.empty()) text += "\n" + std::string(verb.course_file) + "\n";
  if (!verb.tool_help) return verb.options.empty() ? text : text + "\n" + option_list(verb.options);
  text += "\nAn option given here overrides the course file. The options are\n" +
          std::string(verb.tool) + "'s:\n\n";
  return text + verb.tool_help();
}

int run_verb(const Verb& verb, const std::vector<std::string>& args) {
  if (std::find_if(args.begin(), args.end(), [](const std::string& word) {
        return word == "--help" || word == "-h";
      }) != args.end()) {
    print_help(verb_help(verb));
    return 0;
  }
  return verb.run(args);
}

// The course file found from the working folder up.
CourseFile this_course() { return read_course_file(find_course_file(fs::current_path())); }

// A course whose files name what a verb runs (a CMake source, builds to
// run): only one that is the user's own (require_own_course).
CourseFile own_course() {
  CourseFile course = this_course();
  require_own_course(course);
  return course;
}

int run_init(const std::vector<std::string>& words) { return init(words); }

int run_status(const std::vector<std::string>& words) {
  parse_options(words, {});
  std::string text = course_status(this_course());
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    throw Error("standard output: cannot write the status");
  return 0;
}

int run_sets(const std::vector<std::string>& words) {
  ParamsArgs args = parse_args<ParamsArgs>(words, kParamsOptions);
  return sets(this_course(), std::move(args));
}

int run_build(const std::vector<std::string>& words) {
  const BuildArgs args = parse_args<BuildArgs>(words, kBuildOptions);
  return build(own_course(), args);
}

int run_verify(const std::vector<std::string>& words) {
  const VerifyArgs args = parse_args<VerifyArgs>(words, kVerifyOptions);
  return verify(own_course(), args);
}

int run_pack(const std::vector<std::string>& words) {
  const PackArgs args = parse_args<PackArgs>(words, kPackOptions);
  return pack(this_course(), args);
}

// The worksheet first, then the verb's own options.
int run_handout(const std::vector<std::string>& words) { return handout(this_course(), words); }

int run_decide(const std::vector<std::string>& words) {
  if (std::any_of(words.begin(), words.end(),
                  [](const std::string& word) { return word.rfind("--", 0) == 0; }))
    throw Error("login_check decide takes no options: NAME OUTCOME NOTE (see --help)");
  if (words.size() < 3)
    throw Error(
        "expected NAME, the outcome in quotes as the table writes it, and a note: "
        "login_check decide ada \"solved by a patch\" \"checked in the lab\"");
  const CourseFile course = this_course();
  const std::string& name = words[0];
  const std::optional<Outcome> outcome = outcome_named(words[1]);
  if (!outcome) {
    std::string all;
    for (const OutcomeLook& look : kOutcomes)
      all += (all.empty() ? "" : ", ") + std::string(look.name);
    throw Error("'" + printable(words[1]) + "': expected one of the outcomes: " + all);
  }
  std::string note;
  for (std::size_t i = 2; i < words.size(); ++i) note += (note.empty() ? "" : " ") + words[i];
  if (note.find_first_of("\t\r\n") != std::string::npos || !is_utf8(note))
    throw Error("the note: expected one line of UTF-8 text, without tabs");
  // Bound to what the latest grading graded for the student.
  const std::optional<fs::path> folder = latest_grading(course);
  const fs::path handed_in = folder ? *folder / kHandedIn : fs::path();
  std::error_code ec;
  if (!folder || !fs::is_regular_file(handed_in, ec))
    throw Error("no grading that says what was handed in (" + in_course(course, course.grades) +
                "/TIME/" + kHandedIn + "): run login_check grade first");
  std::optional<std::string> digest;
  const std::string listed = read_file(handed_in.string());
  std::string_view rest = listed;
  while (!rest.empty() && !digest) {
    const std::vector<std::string_view> fields = split_tabs(take_line(rest));
    if (fields.size() == 2 && fields[0] == name) digest = std::string(fields[1]);
  }
  if (!digest)
    throw Error(printable(name) + ": not a student of the latest grading (" +
                in_course(course, handed_in) + ")");
  // The file's other lines are kept byte for byte; the new one goes last,
  // where it stands over an earlier one for the student.
  std::string text = fs::exists(course.decisions) ? read_file(course.decisions.string()) : "";
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += name + "\t" + name_of(*outcome) + "\t" + *digest + "\t" + note + "\n";
  write_file_atomically(course.decisions.string(), text, 0600, Existing::kReplace);
  say(in_course(course, course.decisions) + ": " + printable(name) + " decided " +
      name_of(*outcome) +
      (digest->empty() ? " (nothing handed in)" : " for their hand-in " + digest->substr(0, 12)) +
      "; login_check grade applies it until they hand in again");
  return 0;
}

int run_grade(const std::vector<std::string>& words) {
  GradeArgs args = parse_grade_args(words);
  return grade(own_course(), std::move(args));
}

}  // namespace login_check
