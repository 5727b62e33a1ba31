// EXPECT_RAISES(statement, Class, message): `statement` raises exactly `Class` (by its
// ClassName, as the failure line prints it: a class derived from it does not do) with exactly
// `message`. Otherwise the test fails with the statement, what it raised instead (or that it
// raised nothing) and what was expected.
//
// EXPECT_RAISES_CODE(statement, Class, message, code): the same, and the failure's ErrorCode()
// is `code`: EInOutError carries the system's code, which its failure line does not show.
//
// EXPECT_RAISES_NOTHING(statement): `statement` raises nothing; otherwise the test fails with
// the failure line of what it raised. ASSERT_RAISES_NOTHING also ends the test there.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>

#include "common/exceptions.h"
#include "tests/kit/failure_line.h"

namespace zx::test {

// What `step` raised, as its failure line, followed by " (code N)" when `with_code` is asked
// and the failure is a `Class` that carries a code; or what happened instead.
template <class Class, class Step>
std::string RaisedBy(Step&& step, bool with_code) {
  try {
    step();
  } catch (const Exception& failure) {
    std::string line = FailureLine(failure);
    if constexpr (requires(const Class& c) { c.ErrorCode(); }) {
      const auto* same = dynamic_cast<const Class*>(&failure);
      if (with_code && same != nullptr) line += " (code " + std::to_string(same->ErrorCode()) + ")";
    }
    return line;
  } catch (const std::exception& other) {
    return std::string("a failure outside the programs' classes: ") + other.what();
  } catch (...) {
    return "a failure outside the programs' classes";
  }
  return "no failure";
}

}  // namespace zx::test

// `text` is the statement as written, `step` a lambda that runs it, `report` ADD_FAILURE() or
// FAIL().
#define ZX_RAISED_(report, text, step, Class, with_code, expected)                                \
  do {                                                                                            \
    static_assert(std::is_base_of_v<::zx::Exception, Class>, #Class " is no failure class");      \
    const std::string zx_expected_ = (expected);                                                  \
    const std::string zx_raised_ = ::zx::test::RaisedBy<Class>(step, with_code);                  \
    if (zx_raised_ != zx_expected_) {                                                             \
      report << (text) << "\n      raised: " << zx_raised_ << "\n    expected: " << zx_expected_; \
    }                                                                                             \
  } while (false)

#define EXPECT_RAISES(statement, Class, message)                   \
  ZX_RAISED_(                                                      \
      ADD_FAILURE(), #statement, [&] { statement; }, Class, false, \
      std::string(#Class) + ": " + (message))

#define EXPECT_RAISES_CODE(statement, Class, message, code)       \
  ZX_RAISED_(                                                     \
      ADD_FAILURE(), #statement, [&] { statement; }, Class, true, \
      std::string(#Class) + ": " + (message) + " (code " + std::to_string(code) + ")")

#define EXPECT_RAISES_NOTHING(statement) \
  ZX_RAISED_(                            \
      ADD_FAILURE(), #statement, [&] { statement; }, ::zx::Exception, false, "no failure")

#define ASSERT_RAISES_NOTHING(statement) \
  ZX_RAISED_(                            \
      FAIL(), #statement, [&] { statement; }, ::zx::Exception, false, "no failure")
