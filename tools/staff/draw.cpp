#include "staff/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "base/files.h"
#include "sets/params.h"
#include "staff/sha1.h"
#include "staff/wipe.h"

namespace login_check {

namespace {

constexpr std::size_t kLengthLow = 4, kLengthHigh = 64;

std::string draw_from(std::string_view alphabet, std::size_t length, const RandomBytes& random) {
  std::string password;
  for (std::size_t i = 0; i < length; ++i)
    password += alphabet[draw_below(alphabet.size(), random)];
  return password;
}

// The printable filler characters, each once (the filler's draw weighs W
// double; a password's draw weighs all alike).
std::string filler_alphabet() {
  std::string alphabet;
  for (char c : kFillerAlphabet) {
    if (alphabet.find(c) == std::string::npos) alphabet += c;
  }
  return alphabet;
}

// "letters-10" -> 10, within the lengths a level takes; 0 if not of that form.
std::size_t length_after(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return 0;
  std::string digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 2 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  std::size_t length = std::stoul(digits);
  return length >= kLengthLow && length <= kLengthHigh ? length : 0;
}

std::string with_commas(double number) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", number);
  std::string plain = digits, out;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) out += ',';
    out += plain[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> read_words(const std::string& path) {
  std::string text;
  try {
    text = read_file(path);
  } catch (const Error& e) {
    throw Error(std::string(e.what()) +
                " (the word list of Debian's package wamerican: apt-get install wamerican)");
  }
  std::vector<std::string> words;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = take_line(rest);
    bool plain = line.size() >= 6 && line.size() <= 8 &&
                 line.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
    if (plain) words.emplace_back(line);
  }
  if (words.empty()) throw Error(path + ": holds no words of 6 to 8 lower-case letters");
  return words;
}

DrawLevel draw_level(const std::string& name, const std::vector<std::string>& words,
                     const std::string& given_as) {
  DrawLevel level;
  level.name = name;
  if (name == "word" || name == "two-words") {
    bool two = name == "two-words";
    const double n = static_cast<double>(words.size());
    level.candidates = two ? n * n : n;
    level.description = two ? "two words of the word list, joined by '-'"
                            : "one word of the word list (6 to 8 lower-case letters)";
    level.draw = [&words, two](const RandomBytes& random) {
      std::string password = words[draw_below(words.size(), random)];
      if (two) password += "-" + words[draw_below(words.size(), random)];
      return password;
    };
  } else if (std::size_t length = length_after(name, "letters-")) {
    level.candidates = std::pow(26.0, static_cast<double>(length));
    level.description = std::to_string(length) + " random lower-case letters";
    level.draw = [length](const RandomBytes& random) {
      return draw_from("abcdefghijklmnopqrstuvwxyz", length, random);
    };
  } else if (std::size_t filler_length = length_after(name, "filler-")) {
    std::string alphabet = filler_alphabet();
    level.candidates =
        std::pow(static_cast<double>(alphabet.size()), static_cast<double>(filler_length));
    level.description = std::to_string(filler_length) + " random characters of the " +
                        std::to_string(alphabet.size()) + " of the filler";
    level.draw = [alphabet, filler_length](const RandomBytes& random) {
      return draw_from(alphabet, filler_length, random);
    };
  } else {
    throw Error(given_as + ": expected word, two-words, letters-N or filler-N (N from " +
                std::to_string(kLengthLow) + " to " + std::to_string(kLengthHigh) + "), got '" +
                name + "'");
  }
  return level;
}

void draw_distinct(const DrawLevel& level, const std::vector<std::string*>& slots,
                   std::set<Digest>& taken, const RandomBytes& random) {
  auto too_few = [&](const std::string& why) {
    return Error("option --draw: level " + level.name + " has " + strength(level.candidates) +
                 "; too few for " + std::to_string(slots.size()) + " distinct passwords" + why +
                 " (choose a larger level)");
  };
  if (static_cast<double>(slots.size()) > level.candidates) throw too_few("");
  // Each draw is uniform over the level and a repeat is drawn again, so
  // that any class up to the number of candidates gets its passwords: even
  // the last of a class as large as the level finds the one candidate left
  // after about as many draws as there are candidates. Only passwords given
  // beforehand can leave too few free, and that is what the bound finds:
  // past it, the draws would almost surely have found a free one.
  const double bound = std::max(1000.0, 64 * level.candidates);
  double draws = 0;
  for (std::string* slot : slots) {
    for (;;) {
      if (++draws > bound) throw too_few(" beside the passwords already given");
      wipe(*slot);
      *slot = level.draw(random);
      if (taken.insert(sha1_of(*slot)).second) break;
    }
  }
}

namespace {

// A large number to two significant figures, rounded: "9.5 x 10^16".
std::string power_of_ten(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", number);  // "9.5e+16"
  std::string shown = text;
  std::size_t e = shown.find('e');
  std::string mantissa = shown.substr(0, e);
  int exponent = std::stoi(shown.substr(e + 1));
  if (mantissa.ends_with(".0")) mantissa.resize(mantissa.size() - 2);
  return (mantissa == "1" ? "" : mantissa + " x ") + "10^" + std::to_string(exponent);
}

}  // namespace

std::string strength(double candidates) {
  double seconds = candidates / kSha1PerSecondPerCore;
  struct Unit {
    const char* name;
    double seconds;
  };
  const Unit units[] = {
      {"years", 365.25 * 86400}, {"days", 86400}, {"hours", 3600}, {"minutes", 60}, {"seconds", 1}};
  std::string time = "under a second";
  for (const Unit& unit : units) {
    if (seconds >= unit.seconds) {
      double count = seconds / unit.seconds;
      time = "about " + (count >= 1e6 ? power_of_ten(count) : with_commas(std::round(count))) +
             " " + unit.name;
      break;
    }
  }
  std::string shown =
      candidates >= 1e15 ? "about " + power_of_ten(candidates) : with_commas(candidates);
  return shown + " candidates: all tried in " + time + " on one core at " +
         with_commas(kSha1PerSecondPerCore / 1e6) + " million SHA-1 a second";
}

std::string describe_levels(const std::vector<std::string>& words) {
  std::string text;
  for (const char* name : {"word", "two-words", "letters-8", "letters-12", "filler-12"}) {
    if (words.empty() && (std::string(name) == "word" || std::string(name) == "two-words")) {
      text += std::string("  ") + name + ": the word list " + kWordList +
              " is not installed (apt-get install wamerican)\n";
      continue;
    }
    DrawLevel level = draw_level(name, words);
    text += "  " + level.name + ": " + level.description + "\n      " + strength(level.candidates) +
            "\n";
  }
  // The rate differs from machine to machine, and with what else runs on
  // it: the fastest seen is taken, so that no time is said too long.
  text +=
      "The times take the fastest rate measured on one core of 2-core AMD EPYC\n"
      "machines (Debian 12): " +
      std::string(kSha1RateMeasured) +
      ".\nTo measure your own machine's: cmake --workflow --preset bench, then\n"
      "build/bench/bench/login_check_guess_rate.\n";
  return text;
}

}  // namespace login_check
