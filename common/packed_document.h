// The packed document (".zxm"): four header bytes, then one zlib stream (zlib container,
// window 15) of the plain document's bytes, running to the end of the file. The plain
// document's length is stored nowhere. A writer always writes four zero bytes; a reader skips
// them without looking, so any four bytes are accepted.
#pragma once

#include <cstdint>

namespace zx {

inline constexpr unsigned char kHeader[4] = {0, 0, 0, 0};
inline constexpr std::int64_t kZStreamOffset = sizeof kHeader;

}  // namespace zx
