// Test data and zlib streams that the tests make themselves with zlib's own functions, so that
// what the programs decode was not encoded by the programs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/unit/memory_source.h"

namespace zx::test {

// Bytes that do not compress.
inline Bytes RandomBytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

// Words from a small vocabulary and numbers: compresses to about a third, so that a few hundred
// kilobytes make a zlib stream of several blocks.
inline Bytes TextBytes(std::size_t size, unsigned seed = 2) {
  static const char* const kWords[] = {"<item ", "id=\"",  "\">",    "</item>\r\n", "alpha ",
                                       "beta ",  "gamma ", "delta ", "epsilon ",    "zeta "};
  std::mt19937 random(seed);
  Bytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const char* word = kWords[random() % 10];
    while (*word != '\0' && bytes.size() < size)
      bytes.push_back(static_cast<unsigned char>(*word++));
    for (int digits = random() % 4; digits > 0 && bytes.size() < size; --digits) {
      bytes.push_back(static_cast<unsigned char>('0' + random() % 10));
    }
  }
  return bytes;
}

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
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<unsigned char>(value >> shift));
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
