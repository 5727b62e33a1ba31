// The text of a progress report: 18 significant digits in extended precision, rounded half up
// at the second decimal, eight characters for every value from 0 to 100.
#include "common/percent_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "common/platform/platform.h"
#include "common/progress.h"
#include "tests/kit/bytes.h"
#include "tests/kit/expect_raises.h"

namespace zx::test {
namespace {

class PercentTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::StartUp(); }
  void SetUp() override { saved_ = DecimalSeparator; }
  void TearDown() override { DecimalSeparator = saved_; }

  String saved_;
};

std::string Text(long double value) { return Narrow(PercentText(value, DecimalSeparator)); }

// The quotients of a report, formed the program's way.
TEST_F(PercentTextTest, WorkedValuesWithEachSeparator) {
  struct Case {
    const char* what;
    long double value;
    const char* point;  // with "." as separator
    const char* comma;  // with ","
    const char* none;   // with no separator
  };
  const Case cases[] = {
      {"0", 0.0L, "   0.00%", "   0,00%", "    000%"},
      {"-0", -0.0L, "   0.00%", "   0,00%", "    000%"},
      {"1 of 20,000", PercentOf(1, 20000), "   0.01%", "   0,01%", "    001%"},
      {"1 of 800", PercentOf(1, 800), "   0.13%", "   0,13%", "    013%"},
      {"0.125", 0.125L, "   0.13%", "   0,13%", "    013%"},
      {"0.625", 0.625L, "   0.63%", "   0,63%", "    063%"},
      {"3.125", 3.125L, "   3.13%", "   3,13%", "    313%"},
      {"199 of 20,000", PercentOf(199, 20000), "   1.00%", "   1,00%", "    100%"},
      {"1,999 of 20,000", PercentOf(1999, 20000), "  10.00%", "  10,00%", "   1000%"},
      {"4,123 of 10,000", PercentOf(4123, 10000), "  41.23%", "  41,23%", "   4123%"},
      {"9,999 of 20,000", PercentOf(9999, 20000), "  50.00%", "  50,00%", "   5000%"},
      {"19,999 of 20,000", PercentOf(19999, 20000), " 100.00%", " 100,00%", "  10000%"},
      {"100", 100.0L, " 100.00%", " 100,00%", "  10000%"},
      {"3 of 3", PercentOf(3, 3), " 100.00%", " 100,00%", "  10000%"},
      {"1 of 3", PercentOf(1, 3), "  33.33%", "  33,33%", "   3333%"},
      {"2 of 3", PercentOf(2, 3), "  66.67%", "  66,67%", "   6667%"},
      {"0.001", 0.001L, "   0.00%", "   0,00%", "    000%"},
      {"0.0099999", 0.0099999L, "   0.01%", "   0,01%", "    001%"},
      {"0.994", 0.994L, "   0.99%", "   0,99%", "    099%"},
      {"99.9949", 99.9949L, "  99.99%", "  99,99%", "   9999%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecimalSeparator = ZX_T(".");
    EXPECT_EQ(Text(c.value), c.point);
    DecimalSeparator = ZX_T(",");
    EXPECT_EQ(Text(c.value), c.comma);
    DecimalSeparator = String();
    EXPECT_EQ(Text(c.value), c.none);
  }
}

// The quotients that the worked values call "just below" and "just above" are held so, so the
// table above reaches both sides of a half-hundredth. Sign of held x 200 - k, computed exactly.
TEST_F(PercentTextTest, QuotientsLieWhereTheWorkedValuesSay) {
  const auto side = [](long double held, long double two_hundredths) {
    const long double difference = std::fma(held, 200.0L, -two_hundredths);
    return difference < 0 ? "below" : difference > 0 ? "above" : "exact";
  };
  EXPECT_STREQ(side(PercentOf(1, 20000), 1), "below");
  EXPECT_STREQ(side(PercentOf(199, 20000), 199), "above");
  EXPECT_STREQ(side(PercentOf(1999, 20000), 1999), "below");
  EXPECT_STREQ(side(PercentOf(4123, 10000), 8246), "below");
  EXPECT_STREQ(side(PercentOf(9999, 20000), 9999), "below");
  EXPECT_STREQ(side(PercentOf(19999, 20000), 19999), "above");
  EXPECT_STREQ(side(PercentOf(1, 800), 25), "exact");
}

#if !defined(_WIN32)
// A separator of one character that takes several bytes still counts as one character.
TEST_F(PercentTextTest, MultibyteSeparatorIsOneCharacter) {
  DecimalSeparator = "\xD9\xAB";  // U+066B ARABIC DECIMAL SEPARATOR in UTF-8
  EXPECT_EQ(Text(PercentOf(4123, 10000)),
            "  41\xD9\xAB"
            "23%");
  EXPECT_EQ(Text(100.0L),
            " 100\xD9\xAB"
            "00%");
}
#endif

// Only the 18-digit string decides: a value below 0.005 by less than half its 18th digit
// (5e-21) reads as 0.00500000000000000 and goes up; anything lower shows 0.00.
TEST_F(PercentTextTest, JustBelowHalfAHundredth) {
  DecimalSeparator = ZX_T(".");
  // The extended format's step near 0.005 is about 4.3e-22, so each value lies within a
  // step or two of the difference it names.
  struct Case {
    long double value;
    const char* text;
  };
  const Case cases[] = {
      {0.005L, "   0.01%"},
      {std::nextafter(0.005L, 0.0L), "   0.01%"},
      {0.005L - 2e-21L, "   0.01%"},
      {0.005L - 4e-21L, "   0.01%"},
      {0.005L - 4.5e-21L, "   0.01%"},
      {0.005L - 5.5e-21L, "   0.00%"},
      {0.005L - 6e-21L, "   0.00%"},
      {0.005L - 1e-20L, "   0.00%"},
      {0.005L - 1e-18L, "   0.00%"},
      {0.0049L, "   0.00%"},
      {0.001L, "   0.00%"},
      {0.0005L, "   0.00%"},
      {1e-30L, "   0.00%"},
      {std::numeric_limits<long double>::min(), "   0.00%"},
      {std::numeric_limits<long double>::denorm_min(), "   0.00%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<double>(0.005L - c.value));
    // Whether the value lies above 0.005 - 5e-21, computed exactly: 200 x value against
    // 1 - 1e-18.
    const bool within = std::fma(c.value, 200.0L, -1.0L) > -1e-18L;
    EXPECT_EQ(within, std::string(c.text) == "   0.01%") << "the case sits on the wrong side";
    EXPECT_EQ(Text(c.value), c.text);
  }
}

// Every share of 100,000 shows its exact three-decimal value rounded half up, in eight
// characters: the digits, the carry and the field for the whole range.
TEST_F(PercentTextTest, EveryThousandthFromZeroToHundred) {
  DecimalSeparator = ZX_T(".");
  for (std::uint64_t position = 0; position <= 100000; ++position) {
    const std::uint64_t hundredths = (position + 5) / 10;  // position / 1000 percent, half up
    char expected[16];
    std::snprintf(expected, sizeof expected, " %3llu.%02llu%%",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    const std::string text = Text(PercentOf(position, 100000));
    ASSERT_EQ(text, expected) << position << " of 100,000";
  }
}

// Any value from 0 to 100 gives eight characters within half a hundredth of the value.
TEST_F(PercentTextTest, EightCharactersForAnyValueFromZeroToHundred) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> share(0.0, 100.0);
  for (const String& separator : {String(ZX_T(".")), String(ZX_T(",")), String()}) {
    DecimalSeparator = separator;
    for (int i = 0; i < 100000; ++i) {
      // Quotients as reports form them, and arbitrary values between.
      const auto total = static_cast<std::int64_t>(1 + random() % 10000000000);
      const long double value =
          i % 2 == 0 ? PercentOf(random() % static_cast<std::uint64_t>(total + 1), total)
                     : static_cast<long double>(share(random));
      std::string text = Text(value);
      ASSERT_EQ(text.size(), 8u) << static_cast<double>(value);
      ASSERT_EQ(text.front(), ' ');
      ASSERT_EQ(text.back(), '%');
      // The number in hundredths: the digits without the separator, blanks before them only.
      std::string digits = text.substr(1, text.size() - 2);
      if (!separator.empty()) {
        ASSERT_EQ(digits[digits.size() - 3], separator[0]) << text;
        digits.erase(digits.size() - 3, 1);
      }
      const auto first = digits.find_first_not_of(' ');
      ASSERT_EQ(digits.find_first_not_of("0123456789", first), std::string::npos) << text;
      const double shown = std::stoll(digits.substr(first)) / 100.0;
      ASSERT_NEAR(shown, static_cast<double>(value), 0.005 + 1e-9) << text;
    }
  }
}

TEST(PercentOfTest, ZeroTotalIsAnInvalidOperation) {
  EXPECT_RAISES(PercentOf(0, 0), EInvalidOp, "Invalid floating point operation");
  EXPECT_RAISES(PercentOf(5, 0), EInvalidOp, "Invalid floating point operation");
}

// Positions beyond 4 GiB are counted in full.
TEST(PercentOfTest, LargePositions) {
  EXPECT_EQ(PercentOf(std::uint64_t{1} << 33, std::int64_t{1} << 34), 50.0L);
  EXPECT_EQ(PercentOf(5000000000ull, 5000000000ll), 100.0L);
}

}  // namespace
}  // namespace zx::test
