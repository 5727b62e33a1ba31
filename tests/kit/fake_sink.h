// Standard output for an OutputText made in a test: it keeps what is written, and answers each
// write with the failure code a test asks for. Free of GoogleTest.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_text.h"
#include "tests/kit/bytes.h"

namespace zx::test {

// Encoding keeps each character's low byte.
class FakeSink final : public OutputSink {
 public:
  explicit FakeSink(platform::StdOutKind kind) : kind(kind) {}

  platform::StdOutKind Kind() override {
    ++kinds_asked;
    return kind;
  }
  std::string Encode(const String& text) override { return Narrow(text); }
  // Answers with the next code of `outcomes`, then with `otherwise`; 0 is success.
  platform::ErrorCode Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    platform::ErrorCode code = otherwise;
    if (!outcomes.empty()) {
      code = outcomes.front();
      outcomes.pop_front();
    }
    if (code == 0) received.append(bytes);
    return code;
  }

  platform::StdOutKind kind;
  std::deque<platform::ErrorCode> outcomes;
  platform::ErrorCode otherwise = 0;

  int kinds_asked = 0;
  std::vector<std::string> writes;  // every write's bytes, failed ones included
  std::string received;             // the bytes of the writes that succeeded

  std::vector<std::size_t> WriteSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& w : writes) sizes.push_back(w.size());
    return sizes;
  }
};

}  // namespace zx::test
