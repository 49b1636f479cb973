// Passwords drawn for a class: distinct however large the class is, and
// their strength said in numbers that round rather than cut.
#include "staff/draw.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "staff/sha1.h"

namespace {

using login_check::Digest;
using login_check::draw_level;

// A made-up word list of `count` words, as large as the real one if need be.
std::vector<std::string> words(std::size_t count) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back("w" + std::to_string(i));
  return list;
}

// Draws `count` passwords; their distinct number, or -1 when refused.
long draw(const login_check::DrawLevel& level, std::size_t count, std::set<Digest> taken = {}) {
  std::vector<std::string> passwords(count);
  std::vector<std::string*> slots;
  for (std::string& password : passwords) slots.push_back(&password);
  try {
    login_check::draw_distinct(level, slots, taken, login_check::secure_random_bytes);
  } catch (const login_check::Error&) {
    return -1;
  }
  return static_cast<long>(std::set<std::string>(passwords.begin(), passwords.end()).size());
}

TEST(DrawDistinct, AClassAsLargeAsTheLevelGetsEveryCandidate) {
  // The word list's size: a class just short of it once failed now and then.
  std::vector<std::string> list = words(27'803);
  login_check::DrawLevel level = draw_level("word", list);
  for (int round = 0; round < 3; ++round) EXPECT_EQ(draw(level, 27'700), 27'700);
  std::vector<std::string> few = words(50);
  EXPECT_EQ(draw(draw_level("word", few), 50), 50);
}

TEST(DrawDistinct, MoreThanTheCandidatesIsRefusedAtOnce) {
  std::vector<std::string> list = words(10);
  login_check::DrawLevel level = draw_level("word", list);
  std::vector<std::string> passwords(11);
  std::vector<std::string*> slots;
  for (std::string& password : passwords) slots.push_back(&password);
  std::set<Digest> taken;
  std::size_t calls = 0;
  auto counted = [&](unsigned char* out, std::size_t size) {
    ++calls;
    login_check::secure_random_bytes(out, size);
  };
  try {
    login_check::draw_distinct(level, slots, taken, counted);
    ADD_FAILURE() << "11 passwords from 10 words";
  } catch (const login_check::Error& e) {
    EXPECT_NE(std::string(e.what()).find("10 candidates"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("too few for 11 distinct passwords"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(calls, 0u) << "drew before refusing";
  // Every word already given: nothing is left to draw, and that ends too.
  std::set<Digest> given;
  for (const std::string& word : list) given.insert(login_check::sha1_of(word));
  EXPECT_EQ(draw(level, 1, given), -1);
}

struct Said {
  double candidates;
  const char* text;  // how the number of candidates is said
};

TEST(Strength, RoundsLargeNumbersToTwoFigures) {
  for (const Said& said :
       {Said{27'803, "27,803 candidates"}, Said{208'827'064'576, "208,827,064,576 candidates"},
        Said{9.5428957e16, "about 9.5 x 10^16 candidates"},
        Said{2.7e22, "about 2.7 x 10^22 candidates"}, Said{9.97e16, "about 10^17 candidates"}}) {
    std::string text = login_check::strength(said.candidates);
    EXPECT_EQ(text.rfind(said.text, 0), 0u) << text;
  }
}

}  // namespace
