// zlib streams that the tests make and decode with zlib's own functions, so that what the
// programs decode was not encoded by the programs, and what they encode is not judged by them.
// Free of GoogleTest. A failure of zlib itself here is the test's, not the programs': it is
// raised as std::runtime_error, never as one of the programs' failure classes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/kit/bytes.h"

namespace zx::test {

// What zlib makes of bytes that should hold one zlib stream (window 15), decoded in one go.
struct Inflated {
  enum class Outcome { kComplete, kDamaged, kNeedsDictionary, kTooLarge };

  Outcome outcome = Outcome::kDamaged;
  Bytes plain;               // what zlib decoded: all of it when complete
  std::size_t consumed = 0;  // bytes the stream took, when complete
  std::size_t after = 0;     // bytes that follow the stream's end, when complete
};

// The one rule by which a test holds a zlib stream to be right: it is complete, nothing
// follows it, and it decodes to `plain`. So `EXPECT_EQ(Inflate(stream), plain)`.
inline bool operator==(const Inflated& inflated, const Bytes& plain) {
  return inflated.outcome == Inflated::Outcome::kComplete && inflated.after == 0 &&
         inflated.plain == plain;
}

inline std::ostream& operator<<(std::ostream& out, const Inflated& inflated) {
  switch (inflated.outcome) {
    case Inflated::Outcome::kComplete:
      out << "a complete zlib stream of " << inflated.plain.size() << " plain bytes";
      if (inflated.after != 0) out << ", with " << inflated.after << " bytes after it";
      return out;
    case Inflated::Outcome::kDamaged:
      return out << "a damaged or unfinished zlib stream, after " << inflated.plain.size()
                 << " plain bytes";
    case Inflated::Outcome::kNeedsDictionary:
      return out << "a zlib stream that needs a dictionary";
    case Inflated::Outcome::kTooLarge:
      return out << "a zlib stream of more than " << inflated.plain.size() << " plain bytes";
  }
  return out;
}

// zlib's one-shot decoding (all input at once, Z_FINISH) of `size` bytes that should hold a
// zlib stream, perhaps followed by other bytes. Stops as kTooLarge once more than `limit`
// plain bytes would be needed.
inline Inflated Inflate(const unsigned char* data, std::size_t size,
                        std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  Inflated result;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::size_t capacity = std::min(limit, std::max<std::size_t>(65536, 4 * size));
  for (;;) {
    const std::size_t have = static_cast<std::size_t>(z.total_out);
    result.plain.resize(capacity);
    z.next_out = result.plain.data() + have;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - have, UINT_MAX));
    const int code = inflate(&z, Z_FINISH);
    result.plain.resize(static_cast<std::size_t>(z.total_out));
    if (code == Z_STREAM_END) {
      result.outcome = Inflated::Outcome::kComplete;
      result.after = z.avail_in;
      result.consumed = size - result.after;
      break;
    }
    if (code == Z_NEED_DICT) {
      result.outcome = Inflated::Outcome::kNeedsDictionary;
      break;
    }
    if (code == Z_DATA_ERROR || (code == Z_BUF_ERROR && z.avail_out != 0)) {
      break;  // damaged, or the input ended first
    }
    if (code != Z_BUF_ERROR) {
      inflateEnd(&z);
      throw std::runtime_error("inflate");
    }
    if (z.total_out < capacity) continue;  // more room than one call takes
    if (capacity == limit) {
      result.outcome = Inflated::Outcome::kTooLarge;
      break;
    }
    capacity = capacity > limit / 2 ? limit : 2 * capacity;
  }
  inflateEnd(&z);
  return result;
}

inline Inflated Inflate(const Bytes& bytes) { return Inflate(bytes.data(), bytes.size()); }

// `data` deflated in one go. Window bits as deflateInit2 takes them: 15 for a zlib stream, 31
// for gzip, -15 for raw deflate. With a dictionary, the zlib header asks for it.
inline Bytes Deflate(const Bytes& data, int level = 9, int window_bits = 15,
                     const Bytes* dictionary = nullptr) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  if (dictionary != nullptr) {
    deflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size()));
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline void AppendBigEndian32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// A zlib stream of stored blocks, whose layout tells exactly which source bytes carry which
// plain bytes: a reader that has consumed a prefix of the stream has decoded exactly the plain
// bytes stored inside that prefix.
struct StoredStream {
  Bytes bytes;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (offset in `bytes`, length)

  std::int64_t DecodedWithin(std::size_t prefix) const {
    std::int64_t decoded = 0;
    for (const auto& [offset, length] : spans) {
      if (prefix > offset) decoded += static_cast<std::int64_t>(std::min(prefix - offset, length));
    }
    return decoded;
  }
};

inline StoredStream Stored(const Bytes& data, std::size_t block_size = 65535) {
  StoredStream stream;
  stream.bytes = {0x78, 0x01};
  std::size_t done = 0;
  do {
    const std::size_t length = std::min(block_size, data.size() - done);
    const bool last = done + length == data.size();
    stream.bytes.push_back(last ? 1 : 0);
    stream.bytes.push_back(static_cast<unsigned char>(length));
    stream.bytes.push_back(static_cast<unsigned char>(length >> 8));
    stream.bytes.push_back(static_cast<unsigned char>(~length));
    stream.bytes.push_back(static_cast<unsigned char>(~length >> 8));
    stream.spans.emplace_back(stream.bytes.size(), length);
    stream.bytes.insert(stream.bytes.end(), data.begin() + done, data.begin() + done + length);
    done += length;
  } while (done < data.size());
  AppendBigEndian32(stream.bytes,
                    static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), data.data(),
                                                       static_cast<uInt>(data.size()))));
  return stream;
}

// A zlib header with compression-method-and-info byte `cmf`, a valid check and no dictionary.
inline Bytes ZlibHeader(unsigned char cmf) {
  unsigned flg = 0xC0;
  flg += (31 - (cmf * 256u + flg) % 31) % 31;
  return {cmf, static_cast<unsigned char>(flg)};
}

}  // namespace zx::test
