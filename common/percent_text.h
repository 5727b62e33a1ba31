// The text of one progress report: a blank, the percentage with two decimals right-aligned in
// six characters, and "%".
#pragma once

#include "common/text.h"

namespace zx {

// The user's decimal separator, read once at start-up: one character, or empty for none.
extern String DecimalSeparator;

// Reads DecimalSeparator from the user's regional settings.
void ReadDecimalSeparator();

// `value` is finite, not negative and below 1e15. It is first reduced to 18 significant digits
// in extended precision, and that decimal string is rounded half up at the second decimal, so
// that a value held just below 49.995 shows 50.00.
String PercentText(long double value);

}  // namespace zx
