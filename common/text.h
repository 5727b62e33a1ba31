// Text as each system hands it to a program: bytes in the user's encoding on POSIX, UTF-16 on
// Windows. Portable code writes its literals with ZX_T("...") and never looks inside a
// character beyond ASCII, so the same logic serves both.
#pragma once

#include <string>

namespace zx {

#if defined(_WIN32)
using Char = wchar_t;
#define ZX_T(literal) L##literal
#else
using Char = char;
#define ZX_T(literal) literal
#endif

using String = std::basic_string<Char>;

// ASCII digits of a signed number.
String DecimalText(long long value);

}  // namespace zx
