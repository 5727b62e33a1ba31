// The failures of both programs. Each class's name is printed as it stands in the failure line,
// so a class is declared with the exact name the user sees.
#pragma once

#include <memory>
#include <new>

#include "common/text.h"

namespace zx {

class Exception {
 public:
  explicit Exception(String message);
  virtual ~Exception() = default;

  virtual const char* ClassName() const { return "Exception"; }
  const String& Message() const { return *message_; }
  // The code address at which the failure was raised, for the escape text.
  const void* RaisedAt() const { return raised_at_; }

 protected:
  // A message that lives as long as the program and is not owned: raising such a failure
  // asks for no memory at all.
  struct Lasting {};
  Exception(const String& lasting_message, Lasting);

 private:
  // Shared by every copy of the failure, so that a copy (raising and catching may make one)
  // never asks for memory.
  std::shared_ptr<const String> message_;
  const void* raised_at_;
};

#define ZX_DECLARE_EXCEPTION(Name, Base)                     \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

ZX_DECLARE_EXCEPTION(EAbort, Exception);
ZX_DECLARE_EXCEPTION(EStreamError, Exception);
ZX_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
ZX_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
ZX_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
ZX_DECLARE_EXCEPTION(EFilerError, EStreamError);
ZX_DECLARE_EXCEPTION(EReadError, EFilerError);
ZX_DECLARE_EXCEPTION(EWriteError, EFilerError);
ZX_DECLARE_EXCEPTION(EZLibError, Exception);
ZX_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
ZX_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);
ZX_DECLARE_EXCEPTION(EHeapException, Exception);
ZX_DECLARE_EXCEPTION(EExternal, Exception);
ZX_DECLARE_EXCEPTION(EMathError, EExternal);
ZX_DECLARE_EXCEPTION(EInvalidOp, EMathError);

// Also a std::bad_alloc, so that the library's own containers and operator new report exhausted
// memory the way the standard expects, while our failure handling sees an Exception. Raising it
// asks for no memory: its message was made when the program was loaded.
class EOutOfMemory : public EHeapException, public std::bad_alloc {
 public:
  EOutOfMemory();
  const char* ClassName() const override { return "EOutOfMemory"; }
  const char* what() const noexcept override { return "Out of memory"; }
};

// A failed write to standard output; carries the failure's number besides its message.
class EInOutError : public Exception {
 public:
  EInOutError(String message, int error_code) : Exception(std::move(message)), code_(error_code) {}
  const char* ClassName() const override { return "EInOutError"; }
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

}  // namespace zx
