// Makes parameter sets for course staff. The password only ever arrives on
// standard input; the tool writes nothing derived from it but its SHA-1.
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "filler.h"
#include "params.h"
#include "password_input.h"

namespace {

using namespace login_check;

constexpr char kHelp[] = R"(usage:
  login_check_params --id ID --offset N --trailing N [--out FILE]
  login_check_params --check FILE.params

Makes the parameter set of one build: the student's identifier, the SHA-1 of
the password, and random filler around it. Builds are made from the sets.

The password is read from standard input: the first line, without its line
end. At a terminal it is asked for with echo off. It must be one word (no
spaces, tabs or other whitespace), since the login reads one word; an empty
password is accepted with a warning, as its build accepts empty input.
Nothing may follow the first line.

options:
  --id ID         the student's identifier: exactly eight digits
  --offset N      leading filler length, the digest's offset (0 to 1000000)
  --trailing N    trailing filler length (0 to 1000000)
  --out FILE      write the set to FILE, whole or not at all (default:
                  standard output)
  --check FILE    read a candidate password from standard input and print
                  'match' or 'no match' against the set in FILE; exits 0 on
                  a match, 1 otherwise
  --help          show this text

exit status: 0 on success, 1 on no match (--check), 2 on any error.
)";

struct Options {
  std::map<std::string, std::string> values;
  bool help = false;
};

Options parse_options(const std::vector<std::string>& args) {
  static const std::vector<std::string> kWithValue = {"--id", "--offset", "--trailing", "--out",
                                                      "--check"};
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    if (name == "--help" && !has_value) {
      options.help = true;
      continue;
    }
    if (std::find(kWithValue.begin(), kWithValue.end(), name) == kWithValue.end()) {
      throw Error("unknown option '" + name + "' (see --help)");
    }
    if (!has_value) {
      // "--id --out f" is a forgotten value, not an identifier of "--out".
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        throw Error("option " + name + " needs a value");
      }
      value = args[++i];
    }
    if (!options.values.emplace(name, value).second) {
      throw Error("option " + name + " is given twice");
    }
  }
  return options;
}

std::size_t length_option(const Options& options, const std::string& name) {
  auto value = parse_length(options.values.at(name));
  if (!value) {
    throw Error("option " + name + ": expected a whole number from 0 to 1000000, got '" +
                options.values.at(name) + "'");
  }
  return *value;
}

Digest sha1_of(const std::string& password) {
  Digest digest{};
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest.data());
  return digest;
}

// Reads the password and keeps nothing of it but its digest.
Digest read_password_digest(bool refuse_unusable) {
  std::string password = read_password_from_stdin();
  if (std::string problem = password_problem(password); !problem.empty() && refuse_unusable) {
    wipe(password);
    throw Error("standard input: " + problem);
  }
  if (password.empty() && refuse_unusable) {
    std::fputs(
        "login_check_params: warning: the password is empty; its build will accept empty "
        "input\n",
        stderr);
  }
  Digest digest = sha1_of(password);
  wipe(password);
  return digest;
}

void require_only(const Options& options, const std::vector<std::string>& allowed) {
  for (const auto& [name, value] : options.values) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      throw Error("option " + name + " cannot be combined with " + allowed.front());
    }
  }
}

int make_set(const Options& options) {
  require_only(options, {"--id", "--offset", "--trailing", "--out"});
  for (const char* name : {"--id", "--offset", "--trailing"}) {
    if (!options.values.count(name))
      throw Error(std::string("missing option ") + name + " (see --help)");
  }
  ParamSet set;
  set.student_id = options.values.at("--id");
  if (!is_student_id(set.student_id)) {
    throw Error("option --id: expected exactly eight digits, got '" + set.student_id + "'");
  }
  set.digest_offset = length_option(options, "--offset");
  set.trailing_length = length_option(options, "--trailing");
  // Refuse bad options before anything is typed.
  set.digest = read_password_digest(true);
  std::string filler = draw_filler(set.digest_offset + set.trailing_length);
  set.leading_filler = filler.substr(0, set.digest_offset);
  set.trailing_filler = filler.substr(set.digest_offset);

  std::string text = format_params(set);
  if (auto out = options.values.find("--out"); out != options.values.end()) {
    write_file_atomically(out->second, text);
  } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
             std::fflush(stdout) != 0) {
    throw Error("standard output: cannot write the set");
  }
  return 0;
}

int check_password(const Options& options) {
  require_only(options, {"--check"});
  ParamSet set = read_params_file(options.values.at("--check"));
  bool match = read_password_digest(false) == set.digest;
  std::puts(match ? "match" : "no match");
  return match ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options({argv + 1, argv + argc});
    if (options.help) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (options.values.count("--check")) return check_password(options);
    return make_set(options);
  } catch (const Error& e) {
    std::fprintf(stderr, "login_check_params: %s\n", e.what());
    return 2;
  }
}
