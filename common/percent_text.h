// The text of one progress report: a blank, the percentage with two decimals right-aligned in
// six characters, and "%".
#pragma once

#include <string_view>

#include "common/text.h"

namespace zx {

// `value` is finite, not negative and below 1e15. It is first reduced to 18 significant digits
// in extended precision, and that decimal string is rounded half up at the second decimal, so
// that a value held just below 49.995 shows 50.00.
// `separator` is one character, or empty for none.
String PercentText(long double value, std::basic_string_view<Char> separator);

}  // namespace zx
