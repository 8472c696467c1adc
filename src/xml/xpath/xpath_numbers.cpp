#include "xml/xpath/xpath_numbers.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace TinyXPath {
namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

bool o_is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Casting an unsigned 32-bit value back to int is modular since C++20.
int i_from_unsigned(std::uint32_t value) {
  return static_cast<int>(value);
}

// The "C" locale, made once; strtod_l reads with it whatever locale the
// process has chosen.
locale_t lc_c_locale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c_locale;
}

}  // namespace

int i_atoi(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && o_is_c_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // The magnitude grows only until it is past the int range, so it never
  // overflows.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(kIntMax) + 1;
  std::int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[at] - '0');
  }
  if (negative) return magnitude >= kLimit ? kIntMin : static_cast<int>(-magnitude);
  return magnitude > kIntMax ? kIntMax : static_cast<int>(magnitude);
}

double d_atof(const std::string& text) {
  const locale_t c_locale = lc_c_locale();
  if (c_locale == locale_t{}) return std::strtod(text.c_str(), nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

int i_double_to_int(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kIntMin)) return kIntMin;
  if (value >= static_cast<double>(kIntMax)) return kIntMax;
  return static_cast<int>(value);
}

std::string S_double_to_string(double value) {
  // %f of a large double has as many digits as its integer part (309 for the
  // largest), so the buffer grows until the number fits.
  std::string text(32, '\0');
  for (;;) {
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    if (error == std::errc()) {
      text.resize(static_cast<std::size_t>(end - text.data()));
      break;
    }
    text.resize(text.size() * 2);
  }
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

int i_wrap_add(int a, int b) {
  return i_from_unsigned(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

int i_wrap_sub(int a, int b) {
  return i_from_unsigned(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

int i_wrap_mul(int a, int b) {
  return i_from_unsigned(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

int i_wrap_neg(int a) {
  return i_from_unsigned(0u - static_cast<std::uint32_t>(a));
}

int i_remainder(int a, int b) {
  if (b == -1) return 0;
  return a % b;
}

}  // namespace TinyXPath
