// Bytes for tests and fuzz targets: slices of them, seeded random ones, document-like text, and
// the turns between a program's text and the bytes a test compares. Free of GoogleTest, so that
// the fuzz targets use the same helpers as the unit tests.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace zx::test {

using Bytes = std::vector<unsigned char>;

// `count` bytes of `bytes` from `from` on.
inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(from);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
}

// Bytes that do not compress, the same for the same seed on every machine; neighbours differ,
// so that a chunk copied twice, dropped or moved shows.
inline Bytes RandomBytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

// Text shaped like the documents the programs pack: markup, words from a small vocabulary and
// numbers. It compresses to about a third, so that a few hundred kilobytes make a zlib stream
// of several blocks.
inline Bytes DocumentText(std::size_t size, unsigned seed = 2) {
  static const char* const kWords[] = {"<item ", "id=\"",  "\">",    "</item>\r\n", "alpha ",
                                       "beta ",  "gamma ", "delta ", "epsilon ",    "zeta "};
  std::mt19937 random(seed);
  Bytes bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    for (const char* c = kWords[random() % 10]; *c != '\0' && bytes.size() < size; ++c) {
      bytes.push_back(static_cast<unsigned char>(*c));
    }
    for (auto digits = random() % 4; digits > 0 && bytes.size() < size; --digits) {
      bytes.push_back(static_cast<unsigned char>('0' + random() % 10));
    }
  }
  return bytes;
}

// A program's text as the bytes a test compares: each character's low byte. Every text the
// tests compare is ASCII or, on POSIX, already bytes.
inline std::string Narrow(const String& text) {
  std::string bytes;
  for (const Char c : text) bytes += static_cast<char>(c);
  return bytes;
}

// The other way: each byte as one character, for text handed to the programs.
template <class C = Char>
std::basic_string<C> Widen(std::string_view bytes) {
  std::basic_string<C> text;
  for (const char c : bytes) text += static_cast<C>(static_cast<unsigned char>(c));
  return text;
}

}  // namespace zx::test
