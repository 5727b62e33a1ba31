// Fuzzes the command-line splitter, the argument check and the output-name rule with arbitrary
// text, against properties stated independently of how the rules are coded. The splitter, over
// bytes and over 16-bit characters:
//  - an argument is never empty and never holds a double quote or the character 0;
//  - without double quotes, the arguments are the runs of characters above 32 after the first;
//  - each argument quoted again, joined by blanks, splits back into the same arguments, and
//    blanks or a lone pair of double quotes at the end change nothing.
// The check and the name, for both programs' extensions:
//  - the check accepts exactly the arguments that end in the extension, letters a-z in any case;
//  - the output name holds no backslash or colon, ends in the output extension, and is the
//    argument's last component (after its last backslash or colon) with at most one extension
//    taken off;
//  - naming is stable: packing's output name, unpacked, gives back the name packing started from,
//    and an accepted argument never names itself as the output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/run.h"

namespace {

using zx::Char;
using zx::String;
using zx::StringView;

template <class C>
[[noreturn]] void Fail(const char* what, std::basic_string_view<C> text) {
  std::fprintf(stderr, "names_fuzzer: %s, text of %zu characters: \"", what, text.size());
  for (const C c : text) {
    const auto code = static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(c));
    if (code >= 0x20 && code < 0x7F && code != '\\' && code != '"') {
      std::fputc(static_cast<int>(code), stderr);
    } else {
      std::fprintf(stderr, code > 0xFF ? "\\u%04X" : "\\x%02X", code);
    }
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

template <class C>
using Arguments = std::vector<std::basic_string<C>>;

template <class C>
Arguments<C> Split(const std::basic_string<C>& line) {
  return zx::CommandLineArguments(std::basic_string_view<C>(line));
}

template <class C>
void CheckSplitter(const std::basic_string<C>& line) {
  const std::basic_string_view<C> view(line);
  const auto code = [](C c) {
    return static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(c));
  };
  const Arguments<C> arguments = Split(line);
  for (const auto& argument : arguments) {
    if (argument.empty()) Fail("an empty argument", view);
    for (const C c : argument) {
      if (c == C('"') || code(c) == 0) Fail("an argument holds a quote or a 0", view);
    }
  }

  // The line up to its first 0, for the checks that build new lines from it.
  const std::basic_string<C> text = line.substr(0, std::min(line.size(), line.find(C(0))));
  if (text.find(C('"')) == std::basic_string<C>::npos) {
    Arguments<C> runs;
    std::basic_string<C> run;
    for (const C c : text) {
      if (code(c) > 32) {
        run += c;
      } else if (!run.empty()) {
        runs.push_back(std::move(run));
        run.clear();
      }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    if (!runs.empty()) runs.erase(runs.begin());  // the invocation
    if (runs != arguments) Fail("without quotes, not the runs of the line", view);
  }

  std::basic_string<C> quoted(1, C('p'));
  for (const auto& argument : arguments) {
    quoted += C(' ');
    quoted += C('"');
    quoted += argument;
    quoted += C('"');
  }
  if (Split(quoted) != arguments) Fail("the arguments quoted again split differently", view);

  // A quoted run left open at the end of the line would take in what is appended.
  std::size_t quotes = 0;
  for (const C c : text) quotes += c == C('"') ? 1 : 0;
  if (quotes % 2 == 0) {
    const std::basic_string<C> tail{C(' '), C('\t'), C('"'), C('"'), C(' ')};
    if (Split(text + tail) != arguments)
      Fail("trailing blanks and quotes changed the arguments", view);
  }
}

bool IsSeparator(Char c) { return c == ZX_T('\\') || c == ZX_T(':'); }

Char Lower(Char c) { return c >= ZX_T('A') && c <= ZX_T('Z') ? c - ZX_T('A') + ZX_T('a') : c; }

// Whether `text` ends in `extension`, comparing the letters A-Z and a-z without case.
bool EndsInFolded(StringView text, StringView extension) {
  if (text.size() < extension.size()) return false;
  const StringView tail = text.substr(text.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (Lower(tail[i]) != Lower(extension[i])) return false;
  }
  return true;
}

void CheckProgram(StringView argument, StringView input_extension, StringView output_extension) {
  const bool accepted = zx::ExtensionMatches(argument, input_extension);
  if (accepted != EndsInFolded(argument, input_extension)) {
    Fail("the check disagrees with the extension's ending", argument);
  }
  const String name = zx::OutputName(argument, output_extension);
  const StringView view(name);

  for (const Char c : name) {
    if (IsSeparator(c)) Fail("the output name holds a backslash or colon", argument);
  }
  if (!view.ends_with(output_extension) || !zx::ExtensionMatches(view, output_extension)) {
    Fail("the output name does not end in the output extension", argument);
  }
  if (zx::ExtensionMatches(view, input_extension)) {
    Fail("the output name passes the input's check", argument);
  }

  // argument = prefix + stem + rest: the prefix empty or ending in a separator, the stem free of
  // separators, the rest one extension (a full stop and no other) or, when the stem holds no full
  // stop, nothing.
  const StringView stem = view.substr(0, view.size() - output_extension.size());
  const std::size_t last_separator = argument.find_last_of(ZX_T("\\:"));
  const StringView component =
      last_separator == StringView::npos ? argument : argument.substr(last_separator + 1);
  if (!component.starts_with(stem))
    Fail("the stem is not the start of the last component", argument);
  const StringView rest = component.substr(stem.size());
  if (rest.empty()) {
    if (stem.find(ZX_T('.')) != StringView::npos) Fail("an extension was kept", argument);
  } else if (rest.front() != ZX_T('.') || rest.find(ZX_T('.'), 1) != StringView::npos) {
    Fail("more than one extension was taken off", argument);
  }

  if (zx::OutputName(view, output_extension) != name) Fail("renaming is not stable", argument);
  if (zx::OutputName(view, input_extension) != zx::OutputName(argument, input_extension)) {
    Fail("the other program's output name does not lead back", argument);
  }
  if (accepted) {
    if (view == argument) Fail("an accepted argument names itself as the output", argument);
    if (name.size() != component.size()) Fail("an accepted name changed length", argument);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckSplitter(std::string(reinterpret_cast<const char*>(data), size));
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  CheckSplitter(wide);

  const String argument(reinterpret_cast<const char*>(data), size);
  CheckProgram(argument, ZX_T(".xml"), ZX_T(".zxm"));  // zxmpack
  CheckProgram(argument, ZX_T(".zxm"), ZX_T(".xml"));  // zxmunpack
  return 0;
}
