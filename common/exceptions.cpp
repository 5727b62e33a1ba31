#include "common/exceptions.h"

#include <utility>

namespace zx {

// Not inlined, so that the return address is the code that raised the failure (or the
// constructor of the derived class that it called, which is inlined there).
[[gnu::noinline]] Exception::Exception(String message)
    : message_(std::move(message)), raised_at_(__builtin_return_address(0)) {}

// "Out of memory" fits the string's inline storage: raising this failure allocates nothing.
EOutOfMemory::EOutOfMemory() : EHeapException(ZX_T("Out of memory")) {}

String DecimalText(long long value) {
  Char digits[24];
  Char* end = digits + sizeof digits / sizeof digits[0];
  Char* p = end;
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    *--p = static_cast<Char>(ZX_T('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = ZX_T('-');
  return String(p, end);
}

}  // namespace zx
