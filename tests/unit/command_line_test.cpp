// The splitting of a command line that arrives as one text. The same cases run over bytes and
// over wide characters, since Windows hands the programs UTF-16.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/run.h"
#include "tests/kit/bytes.h"

namespace zx {
namespace {

using test::Widen;

// One row of the table: a label shown when the row fails, the whole command line in narrow
// characters, and the arguments expected once the invocation is dropped.
struct Case {
  const char* what;
  // A string_view, so a line built with the sv literal keeps its embedded character 0 and the
  // splitter sees what follows it.
  std::string_view line;
  // Never holds the program's own name; empty where the line has nothing after the invocation.
  std::vector<std::string> arguments;
};

using namespace std::string_view_literals;

// In each non-empty line the first token, quoted or not, is the invocation. A quote opens or
// closes a run, and two quotes together add nothing. A backslash has no escaping effect.
const Case kCases[] = {
    {"plain arguments", "prog report.xml b c", {"report.xml", "b", "c"}},
    {"blanks before the invocation and after the argument",
     "  prog   report.xml   ",
     {"report.xml"}},
    {"empty line", "", {}},
    {"only the invocation", "prog", {}},
    {"quoted invocation with blanks",
     "\"C:\\Program Files\\zxmpack.exe\" report.xml",
     {"report.xml"}},
    {"quoted run with blanks", "prog \"my report.xml\" next", {"my report.xml", "next"}},
    {"quoted runs join with plain characters", "prog a\"b c\"d\"e f\"g", {"ab cde fg"}},
    {"empty quoted run inside a token", "prog a\"\"b", {"ab"}},
    {"two quotes standing alone are skipped", "prog \"\" report.xml", {"report.xml"}},
    {"pairs of quotes and blanks in any mix", "prog \"\"\"\" \"\"\t\"\"x", {"x"}},
    {"two quotes at the end are no argument", "prog \"\"", {}},
    {"a third quote opens a run", "prog \"\"\"a b\" c", {"a b", "c"}},
    {"quote closing after a blank keeps the blank", "prog \"report.xml \"", {"report.xml "}},
    {"unquoted trailing blanks only separate", "prog report.xml \t ", {"report.xml"}},
    // Octal escapes: \1 is U+0001, \37 is U+001F, \177 (DEL) lies above the control range.
    {"control characters separate", "prog\ta\1b\37c\r\nd\177", {"a", "b", "c", "d\177"}},
    {"control characters inside a quoted run are kept", "prog \"a\tb\1\"", {"a\tb\1"}},
    {"unterminated quote runs to the end", "prog \"a b", {"a b"}},
    {"lone quote at the end is an empty token", "prog a \"", {"a"}},
    {"backslash before a closing quote is ordinary", "prog \"C:\\dir\\\" b", {"C:\\dir\\", "b"}},
    {"backslash before an opening quote is ordinary", "prog a\\\"b c\"", {"a\\b c"}},
    {"character 0 ends the line", "prog a\0b"sv, {"a"}},
    {"bytes above 127 are ordinary characters",
     "prog caf\xc3\xa9.xml \xa0x",
     {"caf\xc3\xa9.xml", "\xa0x"}},
};

// Empty fixture that only carries the character type for the typed suite.
template <class C>
class CommandLineTest : public testing::Test {};

using CharTypes = testing::Types<char, wchar_t>;
// Every TYPED_TEST of the suite runs once with char and once with wchar_t.
TYPED_TEST_SUITE(CommandLineTest, CharTypes);

TYPED_TEST(CommandLineTest, SplitsByTheRulesOfTheCommandLine) {
  using C = TypeParam;
  for (const Case& c : kCases) {
    // The narrow table text is converted to C, so one table serves both character types.
    const std::basic_string<C> line = Widen<C>(c.line);
    std::vector<std::basic_string<C>> expected;
    for (const std::string& argument : c.arguments) expected.push_back(Widen<C>(argument));
    // Whole vectors are compared, so the count and order of arguments both matter.
    EXPECT_EQ(CommandLineArguments<C>(line), expected) << c.what;
  }
}

// Only the wide type can hold these code points as single characters above U+001F.
TEST(CommandLineWide, CharactersAboveTheControlRangeNeverSeparate) {
  // An ideographic space and a no-break space are ordinary characters.
  EXPECT_EQ(CommandLineArguments<wchar_t>(L"prog a\u3000b\u00a0c.xml"),
            std::vector<std::wstring>{L"a\u3000b\u00a0c.xml"});
}

// A quoted trailing blank stays part of the argument, so "report.xml " fails the ".xml" check,
// while unquoted blanks only separate.
TEST(CommandLineArgumentCheck, QuoteAfterTheBlankFailsWhereTheBareArgumentPasses) {
  const auto quoted = CommandLineArguments<char>("zxmpack \"report.xml \"");
  // ASSERT stops the test before quoted[0] is read from an empty result.
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_FALSE(ExtensionMatches(quoted[0], ".xml"));
  const auto bare = CommandLineArguments<char>("zxmpack report.xml   ");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(ExtensionMatches(bare[0], ".xml"));
}

}  // namespace
}  // namespace zx
