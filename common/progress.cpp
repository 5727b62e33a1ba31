#include "common/progress.h"

#include "common/exceptions.h"
#include "common/output_text.h"
#include "common/percent_text.h"
#include "common/platform/platform.h"

namespace zx {

int SavedRow = 0;
String DecimalSeparator = ZX_T(".");
std::int64_t TotalSize = 0;

void TakeSavedRow() { SavedRow = platform::CursorRow(); }

long double PercentOf(std::uint64_t position, std::int64_t total) {
  // 0/0 is the one invalid division a report could make; it is refused here rather than
  // left to a processor trap.
  if (total == 0) throw EInvalidOp(ZX_T("Invalid floating point operation"));
  const long double n = static_cast<long double>(position) * 100.0L;
  return n / static_cast<long double>(total);
}

namespace {

void WriteReport(long double value) {
  OutputText::Standard().WriteStatement({PercentText(value, DecimalSeparator)}, false);
}

}  // namespace

void ReportProgress(std::uint64_t position) {
  if (TotalSize == 0) return;
  platform::MoveCursor(0, SavedRow);
  WriteReport(PercentOf(position, TotalSize));
}

void FinalReport() {
  platform::MoveCursor(0, SavedRow);
  WriteReport(100.0L);
}

}  // namespace zx
