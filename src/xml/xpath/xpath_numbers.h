// Number conversions and integer arithmetic of the XPath engine.
//
// Results convert between text and numbers the way the C library's atoi,
// atof and printf("%f") do in the "C" locale, whatever locale the process
// runs under. Integers are signed 32-bit values that wrap around.
//
// Where the C and C++ forms would be undefined on outside text, these are
// defined: a text whose number lies outside the int range reads as INT_MIN or
// INT_MAX; a double converts to int truncated toward zero, saturated at the
// int range, with NaN giving 0; sums, differences, products and negations
// wrap; INT_MIN mod -1 is 0.
#pragma once

#include <string>
#include <string_view>

namespace TinyXPath {

// atoi: leading white space, an optional sign and decimal digits; 0 when no
// digit follows. Saturates outside the int range.
int i_atoi(std::string_view text);

// atof in the "C" locale ("." as decimal point; "inf", "nan" and
// hexadecimal forms as strtod reads them); 0.0 when no number starts the
// text.
double d_atof(const std::string& text);

// Truncation toward zero, saturated at the int range; NaN gives 0.
int i_double_to_int(double value);

// "%f" (six decimals, "." as decimal point), then trailing "0" characters
// removed and then a trailing ".": 3.0 gives "3", 2.5 "2.5", 1e-7 "0".
std::string S_double_to_string(double value);

// Signed 32-bit arithmetic with wrap-around.
int i_wrap_add(int a, int b);
int i_wrap_sub(int a, int b);
int i_wrap_mul(int a, int b);
int i_wrap_neg(int a);

// The remainder of a / b with the sign of a; b must not be 0. INT_MIN mod -1
// is 0 (the division itself would overflow).
int i_remainder(int a, int b);

}  // namespace TinyXPath
