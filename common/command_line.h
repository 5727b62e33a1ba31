// Splitting a command line that the system hands over as one text (Windows does) into its
// arguments. Plain code over any character type, so that it serves UTF-16 on Windows and can be
// tested with bytes anywhere.
//
// Before a token, every character from 1 to 32 and every pair of adjacent double quotes is
// skipped. A token runs up to the next character from 0 to 32 outside a quoted run; a double
// quote opens a quoted run that ends at the next one (or at the end of the line), and the quotes
// themselves are dropped. There is no escape character: a backslash is an ordinary one, also
// right before a quote. The character 0 ends the line. Token 0 is the program's invocation; the
// arguments are the tokens after it, up to the first empty one, which only the end of the line
// gives.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zx {

template <class C>
std::vector<std::basic_string<C>> CommandLineArguments(std::basic_string_view<C> line) {
  // Characters are compared as unsigned numbers: bytes above 127 are ordinary characters.
  const auto code = [](C c) { return static_cast<std::make_unsigned_t<C>>(c); };
  const C quote = static_cast<C>('"');
  std::size_t end = 0;
  while (end < line.size() && code(line[end]) != 0) ++end;
  line = line.substr(0, end);

  std::size_t at = 0;
  const auto next_token = [&]() {
    for (;;) {
      while (at < line.size() && code(line[at]) <= 32) ++at;
      if (at + 1 < line.size() && line[at] == quote && line[at + 1] == quote) {
        at += 2;
      } else {
        break;
      }
    }
    std::basic_string<C> token;
    while (at < line.size() && code(line[at]) > 32) {
      if (line[at] == quote) {
        ++at;
        while (at < line.size() && line[at] != quote) token += line[at++];
        if (at < line.size()) ++at;  // the closing quote
      } else {
        token += line[at++];
      }
    }
    return token;
  };

  next_token();  // the program's invocation
  std::vector<std::basic_string<C>> arguments;
  for (std::basic_string<C> token = next_token(); !token.empty(); token = next_token()) {
    arguments.push_back(std::move(token));
  }
  return arguments;
}

}  // namespace zx
