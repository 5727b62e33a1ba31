// The conventions both runs share: the argument check and the output name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run.h"
#include "tests/kit/bytes.h"

namespace zx::test {
namespace {

TEST(ExtensionMatchesTest, Table) {
  struct Case {
    const Char* argument;
    const Char* extension;
    bool matches;
  };
  const Case cases[] = {
    {ZX_T("report.xml"), ZX_T(".xml"), true},
    {ZX_T("REPORT.Xml"), ZX_T(".xml"), true},
    {ZX_T("report.XML"), ZX_T(".xml"), true},
    {ZX_T("report.old.xml"), ZX_T(".xml"), true},
    {ZX_T(".xml"), ZX_T(".xml"), true},
    {ZX_T("D:report.XML"), ZX_T(".xml"), true},
    {ZX_T("D:\\data\\report.xml"), ZX_T(".xml"), true},
    {ZX_T("data/report.xml"), ZX_T(".xml"), true},
    {ZX_T("report.zxm"), ZX_T(".zxm"), true},
    {ZX_T("report.ZXM"), ZX_T(".zxm"), true},
    {ZX_T("report.txt"), ZX_T(".xml"), false},
    {ZX_T("report.zxm"), ZX_T(".xml"), false},
    {ZX_T("report."), ZX_T(".xml"), false},
    {ZX_T("report"), ZX_T(".xml"), false},
    {ZX_T("xml"), ZX_T(".xml"), false},
    {ZX_T("report.xm"), ZX_T(".xml"), false},
    {ZX_T("report.xmll"), ZX_T(".xml"), false},
    {ZX_T("report.xml "), ZX_T(".xml"), false},
    {ZX_T("reportxml"), ZX_T(".xml"), false},
    // The last full stop must not be followed by a backslash or a colon; a forward slash is
    // an ordinary character.
    {ZX_T("dir.xml\\report"), ZX_T(".xml"), false},
    {ZX_T("dir.xml:report"), ZX_T(".xml"), false},
    {ZX_T("dir.v2/report.xml"), ZX_T(".xml"), true},
    {ZX_T("report.x/ml"), ZX_T(".x/ml"), true},
  // Only a to z are folded: letters beyond ASCII never match their capitals.
#if !defined(_WIN32)
    {"report.\xC3\xA9", ".\xC3\x89", false},  // UTF-8 e acute against E acute
    {"report.\xC3\xA9", ".\xC3\xA9", true},
#else
    {L"report.\u00E9", L".\u00C9", false},
    {L"report.\u00E9", L".\u00E9", true},
#endif
    {ZX_T("report.[ml"), ZX_T(".{ml"), false},  // neighbours of the letters stay apart
    {ZX_T("report.@ml"), ZX_T(".`ml"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionMatches(c.argument, c.extension), c.matches)
        << Narrow(c.argument) << " against " << Narrow(c.extension);
  }
}

TEST(OutputNameTest, Table) {
  struct Case {
    const Char* argument;
    const Char* output;
  };
  const Case cases[] = {
    {ZX_T("report.xml"), ZX_T("report.zxm")},
    {ZX_T("D:\\data\\report.xml"), ZX_T("report.zxm")},
    {ZX_T("D:report.XML"), ZX_T("report.zxm")},
    {ZX_T("data/report.xml"), ZX_T("data/report.zxm")},
    {ZX_T("a.b/report.xml"), ZX_T("a.b/report.zxm")},
    {ZX_T("report.old.xml"), ZX_T("report.old.zxm")},
    {ZX_T("REPORT.Xml"), ZX_T("REPORT.zxm")},
    {ZX_T(".xml"), ZX_T(".zxm")},
    {ZX_T("dir.xml\\report"), ZX_T("report.zxm")},
    {ZX_T("report."), ZX_T("report.zxm")},
    {ZX_T("report"), ZX_T("report.zxm")},
    {ZX_T("C:\\x\\y:z.xml"), ZX_T("z.zxm")},
#if !defined(_WIN32)
    {"\xC3\x89t\xC3\xA9.XML", "\xC3\x89t\xC3\xA9.zxm"},  // accented letters kept as they are
#else
    {L"\u00C9t\u00E9.XML", L"\u00C9t\u00E9.zxm"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(OutputName(c.argument, ZX_T(".zxm"))), Narrow(c.output)) << Narrow(c.argument);
  }
  EXPECT_EQ(Narrow(OutputName(ZX_T("D:\\report.zxm"), ZX_T(".xml"))), "report.xml");
}

}  // namespace
}  // namespace zx::test
