#include "common/percent_text.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

static_assert(LDBL_MANT_DIG == 64,
              "the progress percentage needs the 80-bit extended format (a 64-bit significand) "
              "for long double; build for x86 with GCC or Clang");

namespace zx {

namespace {

// A decimal form 0.d1d2...dk x 10^exponent; no digits stands for zero.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// 10^n for 0 <= n <= 27, exact in the 64-bit significand.
long double PowerOfTen(int n) {
  long double power = 1.0L;
  for (int i = 0; i < n; ++i) power *= 10.0L;
  return power;
}

// The value rounded to 18 significant digits (ties to even in the extended arithmetic).
Decimal EighteenDigits(long double value) {
  Decimal form;
  if (value == 0.0L) return form;
  const int binary_exponent = std::ilogb(value);
  // floor(B * log10(2)) + 1 with log10(2) to 16 fractional bits: D or D - 1.
  int exponent = ((binary_exponent * 19728) >> 16) + 1;
  // Below 10^-3 nothing reaches the second decimal; stop before the powers of ten stop being
  // exact (the estimate is at most one too small, so the final exponent stays below -2).
  if (exponent < -3) {
    form.exponent = exponent;
    form.digits.assign(1, '1');  // any digits: the two-decimal stage makes this zero
    return form;
  }
  // Each step rounds to the 64-bit significand first, then to an integer.
  long double s = std::nearbyint(value * PowerOfTen(18 - exponent));
  if (s >= 1e18L) {  // the estimate was one too small
    s = std::nearbyint(s / 10.0L);
    ++exponent;
  }
  form.digits = std::to_string(static_cast<std::uint64_t>(s));
  form.exponent = exponent;
  return form;
}

// Rounds half up at the second decimal: only the first dropped digit decides.
Decimal TwoDecimals(Decimal form) {
  const int keep = form.exponent + 2;
  if (keep < 0 || form.digits.empty()) return Decimal{};
  if (static_cast<std::size_t>(keep) >= form.digits.size()) return form;
  const bool up = form.digits[keep] >= '5';
  form.digits.resize(keep);
  if (up) {
    while (!form.digits.empty() && form.digits.back() == '9') form.digits.pop_back();
    if (form.digits.empty()) {
      form.digits.assign(1, '1');
      ++form.exponent;
    } else {
      ++form.digits.back();
    }
  } else {
    while (!form.digits.empty() && form.digits.back() == '0') form.digits.pop_back();
    if (form.digits.empty()) return Decimal{};
  }
  return form;
}

}  // namespace

String PercentText(long double value, std::basic_string_view<Char> separator) {
  const Decimal form = TwoDecimals(EighteenDigits(value));
  auto digit_at = [&form](int i) -> Char {  // the i-th digit of the form, 0 beyond its end
    return i >= 0 && static_cast<std::size_t>(i) < form.digits.size()
               ? static_cast<Char>(form.digits[i])
               : ZX_T('0');
  };
  String integer_part;
  if (form.exponent <= 0 || form.digits.empty()) {
    integer_part = ZX_T("0");
  } else {
    for (int i = 0; i < form.exponent; ++i) integer_part += digit_at(i);
  }
  String fraction;
  const int first_fraction_digit = form.digits.empty() ? 0 : form.exponent;
  for (int i = 0; i < 2; ++i) fraction += digit_at(first_fraction_digit + i);

  // The field is counted in characters; the separator is one character or none.
  const std::size_t width = integer_part.size() + (separator.empty() ? 0 : 1) + 2;
  String text(1, ZX_T(' '));
  if (width < 6) text.append(6 - width, ZX_T(' '));
  text += integer_part;
  text += separator;
  text += fraction;
  text += ZX_T('%');
  return text;
}

}  // namespace zx
