// The packing run: a plain document into a packed one.
#pragma once

#include "common/run.h"

namespace zx {

extern const ProgramExtensions kPackExtensions;

// Packs `document` into the packed document that the output-name rule names. On any failure
// after the packed document was created, it is removed again before the failure reaches the
// caller; the plain document is never changed.
void PackRun(const String& document);

}  // namespace zx
