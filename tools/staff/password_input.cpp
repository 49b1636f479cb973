#include "staff/password_input.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"

namespace login_check {

namespace {

// Saved so that an interrupt while echo is off still gives the terminal back.
struct termios g_saved_terminal;

extern "C" void restore_terminal_and_reraise(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Reads what standard input has, up to `size` bytes; 0 at its end. On a
// read error, throws what `abandon` makes of the message, so that the caller
// can wipe what it holds first.
template <class Abandon>
std::size_t read_some(char* buffer, std::size_t size, const Abandon& abandon) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      int err = errno;
      throw abandon(std::string("cannot read: ") + std::strerror(err));
    }
  }
}

bool read_byte(char& c) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return true;
    if (n == 0) return false;
    if (errno != EINTR)
      throw Error(std::string("standard input: cannot read: ") + std::strerror(errno));
  }
}

// Turns echo off on the terminal at standard input, if it is one, for as
// long as it lives, and gives the terminal back on an interrupt too.
class EchoOff {
 public:
  EchoOff() {
    on_ = ::tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0;
    if (!on_) return;
    std::signal(SIGINT, restore_terminal_and_reraise);
    std::signal(SIGTERM, restore_terminal_and_reraise);
    std::signal(SIGHUP, restore_terminal_and_reraise);
    struct termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    on_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (!on_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool on_ = false;
};

// Prompts only once echo is off, so that nothing typed after it shows.
void prompt() {
  static constexpr char kPrompt[] = "Password: ";
  (void)!::write(STDERR_FILENO, kPrompt, sizeof kPrompt - 1);
}

std::string read_line_from_terminal() {
  EchoOff echo_off;
  prompt();
  std::string line;
  line.reserve(256);  // fewer stray copies of the password left by regrowth
  char c;
  try {
    while (read_byte(c) && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  } catch (...) {
    wipe(line);
    throw;
  }
  return line;
}

// The whitespace of the C locale, which ends a word at the login prompt.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string read_password_from_stdin() {
  if (::isatty(STDIN_FILENO)) return read_line_from_terminal();

  std::string input;
  char buffer[4096];
  // Read to the end of input, or only until one byte past the first line end:
  // that byte already makes the input wrong, and a writer that never stops
  // (`yes | ...`) must not be read until memory runs out.
  std::size_t end = std::string::npos;
  auto abandon = [&](const std::string& what) {
    OPENSSL_cleanse(buffer, sizeof buffer);
    wipe(input);
    std::string().swap(input);
    return Error("standard input: " + what);
  };
  while (end == std::string::npos || input.size() == end + 1) {
    std::size_t n = read_some(buffer, sizeof buffer, abandon);
    if (n == 0) break;
    std::size_t before = input.size();
    try {
      input.append(buffer, n);
    } catch (const std::bad_alloc&) {
      throw abandon("the password does not fit in memory");
    }
    if (end == std::string::npos) end = input.find('\n', before);
  }
  OPENSSL_cleanse(buffer, sizeof buffer);

  if (end != std::string::npos) {
    bool extra = end + 1 < input.size();
    std::size_t length = (end > 0 && input[end - 1] == '\r') ? end - 1 : end;
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(length), input.end(), '\0');
    input.resize(length);
    if (extra) {
      wipe(input);
      throw Error("standard input: expected the password alone on one line, found more lines");
    }
  }
  return input;
}

std::string_view first_word(std::string_view input) {
  auto begin = std::find_if_not(input.begin(), input.end(), is_c_space);
  auto end = std::find_if(begin, input.end(), is_c_space);
  return input.substr(static_cast<std::size_t>(begin - input.begin()),
                      static_cast<std::size_t>(end - begin));
}

std::string read_first_word_from_stdin() {
  std::optional<EchoOff> echo_off;
  if (::isatty(STDIN_FILENO)) {
    echo_off.emplace();
    prompt();
  }
  std::string word;
  char buffer[4096];
  auto abandon = [&](const std::string& what) {
    OPENSSL_cleanse(buffer, sizeof buffer);
    wipe(word);
    std::string().swap(word);
    return Error("standard input: " + what);
  };
  // Stops reading at the whitespace that ends the word, as the login does,
  // so that input which never ends is never read to its end.
  for (bool done = false; !done;) {
    std::size_t n = read_some(buffer, sizeof buffer, abandon);
    if (n == 0) break;
    std::string_view chunk(buffer, n);
    if (word.empty()) {
      std::size_t start = 0;
      while (start < chunk.size() && is_c_space(chunk[start])) ++start;
      chunk.remove_prefix(start);
    }
    auto end = std::find_if(chunk.begin(), chunk.end(), is_c_space);
    done = end != chunk.end();
    try {
      word.append(chunk.begin(), end);
    } catch (const std::bad_alloc&) {
      throw abandon("the candidate does not fit in memory");
    }
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  return word;
}

std::string password_caveat(std::string_view password) {
  if (password.find('\x1a') != std::string_view::npos)
    return "the password holds a Ctrl-Z byte (0x1A), which ends piped or redirected input on "
           "Windows: a Windows build could not be given it that way";
  // Bytes no console sends for letters typed: most often a roster saved
  // in a legacy code page, whose students could never log in. Taken all
  // the same, for a password may be any bytes.
  if (!is_utf8(password))
    return "the password holds bytes that are not UTF-8 (a roster saved in a legacy code "
           "page, such as Windows-1252, gives these for accented letters); the build accepts "
           "exactly these bytes, which no console sends for letters typed: save the roster as "
           "UTF-8 unless these bytes are meant";
  // A build takes the bytes the console sends, untranslated: these are
  // UTF-8's, which a console in another code page (a Windows console, as
  // it starts) does not send for the same letters.
  if (std::any_of(password.begin(), password.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return "the password holds letters beyond ASCII; the build accepts exactly its bytes as "
           "written here, which only a console that sends UTF-8 (most Linux terminals; not a "
           "Windows console in its own code page) gives for them when typed";
  return {};
}

std::string password_problem(std::string_view password) {
  // The login reads one word, so a password with whitespace of the C locale
  // could never be typed whole.
  bool has_space = std::any_of(password.begin(), password.end(), is_c_space);
  if (has_space)
    return "the password holds a whitespace character and could never be typed as one word";
  return {};
}

}  // namespace login_check
