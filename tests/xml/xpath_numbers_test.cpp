// Number conversions of the XPath engine: the C library's forms, made
// defined where the C forms are not, and independent of the process locale.
#include "xml/xpath/xpath_numbers.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/test_home.h"

namespace TinyXPath::test {
namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Leading blanks, tabs and newlines are skipped, then one sign, then decimal digits up to the
// first other character. A sign must touch its digits, so "- 7" reads as 0, and "0x10" stops at
// the x and also gives 0. A leading zero does not mean octal: "010" is 10.
TEST(XPathNumbersTest, AtoiReadsLikeTheCLibraryAndSaturates) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"", 0},
      {"x1", 0},
      {"12", 12},
      {"  \t\n-12abc", -12},
      {"+7", 7},
      {"- 7", 0},
      {"0x10", 0},
      {"010", 10},
      {"3.9", 3},
      {"2147483647", kIntMax},
      {"-2147483648", kIntMin},
      // Outside the int range, where atoi itself would be undefined.
      {"2147483648", kIntMax},
      {"-2147483649", kIntMin},
      {"99999999999999999999999999", kIntMax},
      {"-99999999999999999999999999", kIntMin},
  };
  for (const auto& c : cases) EXPECT_EQ(i_atoi(c.text), c.value) << c.text;
}

// Unlike the integer reader, this one accepts hexadecimal, so "0x10" is 16 here and 0 there. Exact
// comparison is sound because the fractions used, such as 2.5 and -0.25, have exact binary forms.
TEST(XPathNumbersTest, AtofReadsLikeTheCLibrary) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0.0},   {"x", 0.0},      {"2.5", 2.5},   {" -0.25x", -0.25}, {"5.", 5.0},
      {".5", 0.5}, {"1e3", 1000.0}, {"0x10", 16.0}, {"1.5.2", 1.5},     {"1,5", 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(d_atof(c.text), c.value) << c.text;
  // Too large an exponent gives infinity instead of stopping at the largest double.
  EXPECT_TRUE(std::isinf(d_atof("1e999")));
}

// The fraction is dropped toward zero, so -2.9 gives -2 and 2147483647.9 still fits as the largest
// int. A plain cast of a value beyond the range, or of NaN, would be undefined in C++.
TEST(XPathNumbersTest, DoubleToIntTruncatesAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {2147483647.9, kIntMax},
      {-2147483648.9, kIntMin},
      {3e9, kIntMax},
      {-3e9, kIntMin},
      {inf, kIntMax},
      {-inf, kIntMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(i_double_to_int(c.value), c.expected) << c.value;
}

// The value is rounded to six decimals before trailing zeros go: 0.0000006 becomes 0.000001, while
// 0.0000001 becomes 0.000000 and then "0". The sign survives that rounding, hence "-0".
TEST(XPathNumbersTest, DoubleToStringTrimsFixedNotation) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},       {2.5, "2.5"},          {0.0000001, "0"},        {-0.25, "-0.25"},
      {100.0, "100"},   {1.0 / 3, "0.333333"}, {0.0000006, "0.000001"}, {-0.0000001, "-0"},
      {1e6, "1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(S_double_to_string(c.value), c.text) << c.value;
}

// The digits are those of printf("%f") in the "C" locale, also for numbers
// far longer than a fixed buffer and for the values that are no numbers.
TEST(XPathNumbersTest, DoubleToStringHasTheDigitsOfPrintf) {
  const std::vector<double> values = {
      1e300,
      -1e308,
      std::numeric_limits<double>::max(),
      123456789.125,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (const double value : values) {
    // The longest text here is that of -1e308: a sign, 309 digits, the point and six decimals, 317
    // characters before the terminator.
    std::vector<char> printed(400);
    std::snprintf(printed.data(), printed.size(), "%f", value);
    std::string expected = printed.data();
    // Zeros are trimmed only after a point, since those of a whole number count: "100.000000"
    // shrinks to "100." and then "100". Infinity and NaN print without a point and stay as they
    // are.
    if (expected.find('.') != std::string::npos) {
      while (expected.back() == '0') expected.pop_back();
      if (expected.back() == '.') expected.pop_back();
    }
    EXPECT_EQ(S_double_to_string(value), expected);
  }
  EXPECT_EQ(S_double_to_string(1e300).size(), 301u);
}

// A locale whose decimal point is a comma, built into the test's home when
// the machine has none installed.
bool SetCommaLocale() {
  const char* name = "de_DE.UTF-8";
  // Success changes the locale of the whole process, so the caller has to restore the old one.
  if (setlocale(LC_ALL, name) != nullptr) return true;
  const std::filesystem::path folder = qor::test::TestHome() / "locale";
  std::filesystem::create_directories(folder);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (folder / name).string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // The C library looks for locales in this folder only while the variable is set, so it is
  // removed right after the one call that needs it.
  setenv("LOCPATH", folder.c_str(), 1);
  const bool set = setlocale(LC_ALL, name) != nullptr;
  unsetenv("LOCPATH");
  return set;
}

TEST(XPathNumbersTest, ConversionsIgnoreTheProcessLocale) {
  // A null name only queries the locale. The answer is copied because later setlocale calls may
  // overwrite the returned text.
  const std::string previous = setlocale(LC_ALL, nullptr);
  if (!SetCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma can be built here";
  const double read = d_atof("2.5");
  const std::string written = S_double_to_string(2.5);
  // Both conversions are done by now; restoring before the checks keeps the comma locale from
  // reaching them or later tests.
  setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(read, 2.5);
  EXPECT_EQ(written, "2.5");
}

// Results are taken modulo 2^32, where plain signed overflow would be undefined. 65536 * 65536 is
// exactly 2^32 and gives 0; negating the smallest int gives 2^31, which wraps back to the smallest
// int.
TEST(XPathNumbersTest, IntegerArithmeticWrapsAround) {
  EXPECT_EQ(i_wrap_add(kIntMax, 1), kIntMin);
  EXPECT_EQ(i_wrap_add(kIntMin, -1), kIntMax);
  EXPECT_EQ(i_wrap_sub(kIntMin, 1), kIntMax);
  EXPECT_EQ(i_wrap_sub(0, kIntMin), kIntMin);
  EXPECT_EQ(i_wrap_mul(65536, 65536), 0);
  EXPECT_EQ(i_wrap_mul(kIntMin, -1), kIntMin);
  EXPECT_EQ(i_wrap_mul(-3, 7), -21);
  EXPECT_EQ(i_wrap_neg(kIntMin), kIntMin);
  EXPECT_EQ(i_wrap_neg(5), -5);
}

// The quotient truncates toward zero: -7 / 2 is -3, leaving -1, and 7 / -2 is -3, leaving 1. For
// the smallest int and -1 the quotient 2^31 does not fit an int, so the built-in operator is
// undefined there, though the remainder is plainly 0.
TEST(XPathNumbersTest, RemainderFollowsTheLeftOperandAndNeverTraps) {
  const struct {
    int a;
    int b;
    int remainder;
  } cases[] = {
      {7, 2, 1},        {-7, 2, -1},     {7, -2, 1},       {-7, -2, -1},
      {kIntMin, -1, 0}, {kIntMin, 2, 0}, {kIntMax, -1, 0}, {kIntMin, kIntMax, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i_remainder(c.a, c.b), c.remainder) << c.a << " mod " << c.b;
  }
}

}  // namespace
}  // namespace TinyXPath::test
