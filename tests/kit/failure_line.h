// A failure as the programs' failure line shows it: "ClassName: message". The one form in which
// the unit tests and the fuzz targets compare failures. Free of GoogleTest.
#pragma once

#include <string>

#include "common/exceptions.h"
#include "tests/kit/bytes.h"

namespace zx::test {

inline std::string FailureLine(const Exception& failure) {
  return std::string(failure.ClassName()) + ": " + Narrow(failure.Message());
}

}  // namespace zx::test
