// The unpacking run: a packed document back into its plain document.
#pragma once

#include "common/run.h"

namespace zx {

extern const ProgramExtensions kUnpackExtensions;

// Unpacks `packed` into the plain document that the output-name rule names. The stream is
// decoded once, silently, before the plain document is created, so a damaged packed document
// never creates or replaces a file. The plain document stays only when the stream ends where
// the copy stopped, with its check value. On any failure after the plain document was created,
// it is removed again before the failure reaches the caller.
void UnpackRun(const String& packed);

}  // namespace zx
