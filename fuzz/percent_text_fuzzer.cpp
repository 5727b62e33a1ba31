// Fuzzes PercentText over the values 0 to 100 that the progress line can show:
//  - every text is eight characters, for each kind of decimal separator;
//  - the number shown never decreases as the value grows (checked against the next larger
//    extended value and against a nearby larger one);
//  - the text agrees with an exact computation carried here on big integers: the value's exact
//    binary fraction is scaled by a power of ten, rounded to the 64-bit significand and then to
//    an integer (both to nearest, ties to even) exactly as the extended arithmetic does, which
//    gives 18 significant digits; those are rounded half up at the second decimal.
//
// The exact computation follows the roundings of the extended arithmetic on purpose, the
// division by ten after a short estimate of the exponent included: a single rounding of the
// exact value to 18 digits differs for some values near a half-hundredth. For example the
// extended value 15495265021916023277 / 2^67 = 0.10499999999999999945..., rounded once to 18
// digits, would show 0.10; the extended steps give 104999999999999999.5 before the last
// rounding to an integer and show 0.11.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/percent_text.h"

static_assert(LDBL_MANT_DIG == 64, "the extended format is needed");

namespace {

// A non-negative integer of any size, little-endian 32-bit limbs, no leading zero limbs.
class BigInt {
 public:
  BigInt() = default;
  explicit BigInt(std::uint64_t value) {
    for (; value != 0; value >>= 32) limbs_.push_back(static_cast<std::uint32_t>(value));
  }

  bool IsZero() const { return limbs_.empty(); }
  int BitLength() const {
    if (limbs_.empty()) return 0;
    int bits = 32 * static_cast<int>(limbs_.size() - 1);
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1) ++bits;
    return bits;
  }
  bool Bit(int n) const {
    const auto limb = static_cast<std::size_t>(n / 32);
    return limb < limbs_.size() && ((limbs_[limb] >> (n % 32)) & 1) != 0;
  }
  // Whether any of the bits below bit n is set.
  bool AnyBelow(int n) const {
    for (int i = 0; i < n; ++i) {
      if (Bit(i)) return true;
    }
    return false;
  }

  void MultiplySmall(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    Trim();
  }
  // Divides by `divisor`; returns the remainder.
  std::uint32_t DivideSmall(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      const std::uint64_t part = remainder << 32 | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    Trim();
    return static_cast<std::uint32_t>(remainder);
  }
  void AddOne() {
    for (auto& limb : limbs_) {
      if (++limb != 0) return;
    }
    limbs_.push_back(1);
  }
  void ShiftLeft(int bits) {
    for (; bits > 0; --bits) MultiplySmall(2);
  }
  void ShiftRight(int bits) {
    for (; bits > 0; --bits) DivideSmall(2);
  }

  // Rounds off the lowest `bits` bits, to nearest with ties to even; the result is the quotient.
  void RoundOffBits(int bits) {
    if (bits <= 0) return;
    const bool half = Bit(bits - 1);
    const bool beyond = AnyBelow(bits - 1);
    ShiftRight(bits);
    const bool odd = Bit(0);
    if (half && (beyond || odd)) AddOne();
  }

  std::string Decimal() const {
    BigInt copy = *this;
    std::string digits;
    while (!copy.IsZero())
      digits.insert(digits.begin(), static_cast<char>('0' + copy.DivideSmall(10)));
    return digits.empty() ? "0" : digits;
  }
  bool operator>=(const BigInt& other) const {
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() > other.limbs_.size();
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] > other.limbs_[i];
    }
    return true;
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;
};

BigInt PowerOfTen(int n) {
  BigInt power(1);
  for (int i = 0; i < n; ++i) power.MultiplySmall(10);
  return power;
}

// The rational number numerator / 2^shift rounded as the extended arithmetic rounds a result
// (to a 64-bit significand, to nearest, ties to even) and then, as nearbyint does, to an
// integer (to nearest, ties to even).
BigInt RoundExtendedThenInteger(BigInt numerator, int shift) {
  const int dropped = std::max(0, numerator.BitLength() - 64);
  numerator.RoundOffBits(dropped);
  // The value is now numerator * 2^(dropped - shift).
  const int net = dropped - shift;
  if (net >= 0) {
    numerator.ShiftLeft(net);
  } else {
    numerator.RoundOffBits(-net);
  }
  return numerator;
}

// The exact value of a finite, non-negative extended number: significand * 2^exponent.
struct Exact {
  std::uint64_t significand;
  int exponent;
};

Exact Decompose(long double value) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof bytes);
  std::uint64_t significand;
  std::memcpy(&significand, bytes, 8);
  const int biased = (bytes[8] | (bytes[9] & 0x7F) << 8);
  return {significand, (biased == 0 ? 1 : biased) - 16383 - 63};
}

// The hundredths that the text must show, computed exactly.
long long ExpectedHundredths(long double value) {
  const Exact exact = Decompose(value);
  if (exact.significand == 0) return 0;
  int bits = 0;
  for (std::uint64_t s = exact.significand; s != 0; s >>= 1) ++bits;
  const int binary_exponent = exact.exponent + bits - 1;  // 2^B <= value < 2^(B+1)
  // Below 2^-10 (< 0.001) no digit reaches the second decimal's rounding.
  if (binary_exponent < -10) return 0;
  int exponent = static_cast<int>(std::floor(binary_exponent * 19728 / 65536.0)) + 1;

  // s := value * 10^(18 - E), rounded to the significand, then to an integer. The scaled value
  // is numerator / 2^shift exactly.
  BigInt numerator(exact.significand);
  for (int i = 0; i < 18 - exponent; ++i) numerator.MultiplySmall(10);
  int shift = -exact.exponent;
  if (shift < 0) {
    numerator.ShiftLeft(-shift);
    shift = 0;
  }
  BigInt s = RoundExtendedThenInteger(numerator, shift);
  if (s >= PowerOfTen(18)) {  // the estimate was one too small
    // s / 10, to 68 fractional bits plus a sticky bit for an inexact rest: the significand's
    // rounding drops more bits than that, so it sees the quotient as the exact one.
    BigInt quotient = s;
    quotient.ShiftLeft(68);
    const std::uint32_t remainder = quotient.DivideSmall(10);
    quotient.ShiftLeft(1);
    if (remainder != 0) quotient.AddOne();
    s = RoundExtendedThenInteger(quotient, 69);
    ++exponent;
  }
  const std::string digits = s.Decimal();  // 18 digits, d1 not 0
  if (digits.size() != 18) {
    std::fprintf(stderr, "percent_text_fuzzer: the exact computation gave %s\n", digits.c_str());
    std::abort();
  }
  // Half up at the second decimal: keep p = E + 2 digits, look at the next one only.
  const int keep = exponent + 2;
  if (keep < 0) return 0;
  long long kept = 0;
  for (int i = 0; i < keep; ++i) kept = kept * 10 + (digits[static_cast<std::size_t>(i)] - '0');
  if (digits[static_cast<std::size_t>(keep)] >= '5') ++kept;
  return kept;
}

// The text PercentText must give for `hundredths` with `separator`.
std::string TextOf(long long hundredths, const std::string& separator, bool separator_is_one) {
  std::string number = std::to_string(hundredths / 100) + separator;
  const long long fraction = hundredths % 100;
  number += static_cast<char>('0' + fraction / 10);
  number += static_cast<char>('0' + fraction % 10);
  // The field counts characters: a separator is one, whatever its bytes.
  const std::size_t width = number.size() - separator.size() +
                            (separator.empty()  ? 0
                             : separator_is_one ? 1
                                                : 0);
  std::string text = " ";
  if (width < 6) text.append(6 - width, ' ');
  return text + number + "%";
}

[[noreturn]] void Fail(const char* what, long double value, const std::string& text,
                       const std::string& expected) {
  const Exact exact = Decompose(value);
  std::fprintf(stderr,
               "percent_text_fuzzer: %s for %.25Lg (%llu * 2^%d): got \"%s\", expected \"%s\"\n",
               what, value, static_cast<unsigned long long>(exact.significand), exact.exponent,
               text.c_str(), expected.c_str());
  std::abort();
}

struct Separator {
  const char* text;
  std::size_t characters;  // 8 minus the separator's extra bytes: the text is 8 characters
};
const Separator kSeparators[] = {{".", 1}, {",", 1}, {"", 0}, {"\xD9\xAB", 1}};

long long Shown(long double value) {
  const std::string text = zx::PercentText(value, ".");
  long long hundredths = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') hundredths = hundredths * 10 + (c - '0');
  }
  return hundredths;
}

void Check(long double value) {
  const long long expected = ExpectedHundredths(value);
  for (const Separator& separator : kSeparators) {
    const std::string text = zx::PercentText(value, separator.text);
    const std::string want = TextOf(expected, separator.text, separator.characters == 1);
    if (text != want) Fail("wrong text", value, text, want);
    const std::size_t extra_bytes =
        std::strlen(separator.text) > 1 ? std::strlen(separator.text) - 1 : 0;
    if (text.size() - extra_bytes != 8) Fail("not eight characters", value, text, want);
  }
}

long double FromBytes(const std::uint8_t* data, std::size_t size, std::size_t at, int count) {
  std::uint64_t bits = 0;
  for (int i = 0; i < count; ++i) {
    bits = bits << 8 | (at + static_cast<std::size_t>(i) < size ? data[at + i] : 0);
  }
  return static_cast<long double>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  long double value;
  switch (data[0] % 4) {
    case 0: {  // any extended bit pattern, folded into [0, 100]
      unsigned char bytes[sizeof(long double)] = {};
      std::memcpy(bytes, data + 1, std::min<std::size_t>(size - 1, 10));
      std::memcpy(&value, bytes, sizeof value);
      value = std::fabs(value);
      if (!std::isfinite(value)) return 0;
      if (value > 100) value = std::fmod(value, 100.0L);
      if (!(value <= 100)) return 0;  // pseudo-denormals and the like
      break;
    }
    case 1: {  // 100 x position / total, as the progress line forms it
      const long double total = FromBytes(data, size, 1, 8);
      const long double position = FromBytes(data, size, 9, 8);
      if (total == 0 || position > total) return 0;
      value = 100.0L * position / total;
      break;
    }
    default: {  // a few steps of the extended format away from a half-hundredth
      const long double hundredths = FromBytes(data, size, 1, 2);
      const long double steps = FromBytes(data, size, 3, 1);
      value = (2 * std::fmod(hundredths, 10000.0L) + 1) / 200.0L;
      const bool down = (data[0] & 4) != 0;
      for (int i = 0; i < static_cast<int>(steps) % 64; ++i) {
        value = std::nextafterl(value, down ? 0.0L : 200.0L);
      }
      if (value > 100) return 0;
      break;
    }
  }
  Check(value);
  // Never decreasing: the next larger extended value, and a nearby larger one.
  const long double next = std::nextafterl(value, 200.0L);
  if (next <= 100) {
    Check(next);
    if (Shown(next) < Shown(value)) Fail("decreased", next, "", "");
  }
  const long double step = (size > 20 ? data[20] : 1) * 0.0001L;
  const long double nearby = value + step;
  if (nearby <= 100 && Shown(nearby) < Shown(value)) Fail("decreased", nearby, "", "");
  return 0;
}
