// Filler is drawn from the alphabet with W at double weight and no bias.
#include "staff/filler.h"

#include <gtest/gtest.h>

#include <map>

#include "sets/params.h"

namespace {

using login_check::draw_filler;
using login_check::kFillerAlphabet;

TEST(Filler, EveryByteValueOnceGivesExactWeights) {
  // Fed each byte value once, an unbiased draw gives every character the same
  // count and W twice that; bytes that cannot be shared out evenly are dropped.
  std::size_t calls = 0;
  auto every_byte = [&](unsigned char* out, std::size_t size) {
    ASSERT_EQ(calls++, 0u) << "asked for more bytes than needed";
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i);
  };
  std::string filler = draw_filler(225, every_byte);
  std::map<char, int> counts;
  for (char c : filler) ++counts[c];
  ASSERT_EQ(counts.size(), kFillerAlphabet.size());
  for (char c : kFillerAlphabet) EXPECT_EQ(counts[c], c == 'W' ? 6 : 3) << c;
}

TEST(Filler, LargeSecureDrawHasTheAlphabetAndWeights) {
  constexpr std::size_t kDraws = 750'000;  // 10,000 expected per character, 20,000 for W
  std::string filler = draw_filler(kDraws);
  ASSERT_EQ(filler.size(), kDraws);
  std::map<char, double> counts;
  for (char c : filler) ++counts[c];
  for (const auto& [c, count] : counts) {
    EXPECT_NE(kFillerAlphabet.find(c), std::string_view::npos) << "outside the alphabet: " << c;
  }
  double others = 0;
  for (char c : kFillerAlphabet) {
    if (c == 'W') continue;
    // Six standard deviations (about 100) either side of 10,000.
    EXPECT_NEAR(counts[c], 10'000, 600) << c;
    others += counts[c];
  }
  EXPECT_NEAR(counts['W'], 20'000, 850);
  EXPECT_NEAR(counts['W'] / (others / 73), 2.0, 0.1);
}

TEST(Filler, ZeroLengthAsksForNothing) {
  auto never = [](unsigned char*, std::size_t) { FAIL() << "drew bytes"; };
  EXPECT_EQ(draw_filler(0, never), "");
}

}  // namespace
