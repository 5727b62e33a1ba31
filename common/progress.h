// The progress line: one percentage rewritten in place at the row where the cursor stood at
// start-up, never followed by a line end.
#pragma once

#include <cstdint>

#include "common/stream.h"
#include "common/text.h"

namespace zx {

// The cursor's row at start-up: the row of every report.
extern int SavedRow;
// The user's decimal separator, read at start-up: one character, or empty for none.
extern String DecimalSeparator;
// The progress total: the plain document's size in bytes.
extern std::int64_t TotalSize;

// Start-up: remembers the cursor's row.
void TakeSavedRow();

// 100 x position / total in extended precision. Raises EInvalidOp for a zero total.
long double PercentOf(std::uint64_t position, std::int64_t total);

// One report of `position` bytes out of TotalSize. A zero total makes no report at all:
// an empty document has no share to show, and its final report says 100 all the same.
void ReportProgress(std::uint64_t position);

// The last report: 100, a constant, whatever the total.
void FinalReport();

// The handler hooked to a zlib stream's progress event. It reports only for a Sender of
// class TZStreamClass; any other object, or none, is ignored.
template <class TZStreamClass>
class TStreamProgressOf {
 public:
  TStreamProgressOf() = delete;

  static void Progress(void* /*no receiver: a class-level handler*/, TObject* sender) {
    auto* stream = dynamic_cast<TZStreamClass*>(sender);
    if (stream == nullptr) return;
    ReportProgress(static_cast<std::uint64_t>(stream->Position()));
  }
};

}  // namespace zx
