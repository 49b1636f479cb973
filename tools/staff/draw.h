// Passwords drawn for students at a difficulty the staff choose, from the
// same secure generator as the filler (filler.h). Every level draws only
// bytes a build can be given on any platform: no whitespace, no Ctrl-Z.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "staff/filler.h"

namespace login_check {

// The word list the word levels draw from (Debian's wamerican).
inline constexpr char kWordList[] = "/usr/share/dict/american-english";

// What a guesser faces: the rate at which one core digests candidates, as
// bench/guess_rate.cpp measured it (bench/README.md): the top of the range
// below, so that the times said are never longer than a guesser needs.
inline constexpr double kSha1PerSecondPerCore = 20e6;
inline constexpr char kSha1RateMeasured[] = "7 to 20 million SHA-1 a second, busy to idle";

struct DrawLevel {
  std::string name;         // as given to --draw, e.g. "letters-10"
  std::string description;  // what a password of this level is
  double candidates = 0;    // how many passwords the level can draw
  // A password, from `random`.
  std::function<std::string(const RandomBytes& random)> draw;
};

// The lower-case words of 6 to 8 letters of the list at `path`; throws Error
// naming the file and its package when it cannot be read.
std::vector<std::string> read_words(const std::string& path);

// The level named `name` (word, two-words, letters-N, filler-N), its word
// levels drawing from `words`; throws Error naming `given_as` (the option,
// or the course file's key) otherwise.
DrawLevel draw_level(const std::string& name, const std::vector<std::string>& words,
                     const std::string& given_as = "option --draw");

// Draws a password at `level` into each of `slots`, each distinct from the
// others and from the passwords whose digests are `taken` (to which theirs
// are added). Any number up to the level's candidates succeeds; more are
// refused at once, and so, after many draws, are too few left free by
// `taken`: both throw Error naming the option and the numbers.
void draw_distinct(const DrawLevel& level, const std::vector<std::string*>& slots,
                   std::set<Digest>& taken, const RandomBytes& random);

// "N candidates: all tried in T on one core at 20 million SHA-1 a second".
std::string strength(double candidates);

// The levels, each with its strength, for --help; `words` may be empty
// when the list is not installed.
std::string describe_levels(const std::vector<std::string>& words);

}  // namespace login_check
