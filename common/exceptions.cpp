#include "common/exceptions.h"

#include <utility>

namespace zx {

namespace {

// Made when the program is loaded, before anything can run out of memory: on Windows the text
// is longer than a string holds without asking for memory.
const String kOutOfMemoryText = ZX_T("Out of memory");

}  // namespace

// Not inlined, so that the return address is the code that raised the failure (or the
// constructor of the derived class that it called, which is inlined there).
[[gnu::noinline]] Exception::Exception(String message)
    : message_(std::make_shared<const String>(std::move(message))),
      raised_at_(__builtin_return_address(0)) {}

// An empty owner: the pointer is only shared, never counted or freed.
[[gnu::noinline]] Exception::Exception(const String& lasting_message, Lasting)
    : message_(std::shared_ptr<const String>(), &lasting_message),
      raised_at_(__builtin_return_address(0)) {}

EOutOfMemory::EOutOfMemory() : EHeapException(kOutOfMemoryText, Lasting{}) {}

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
