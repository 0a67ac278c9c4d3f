// The command line and standard streams on Windows: the arguments from the UTF-16
// command line, and both streams in binary mode.
#include "program_args.h"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "platform/text.h"

namespace kp::tools {

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, decltype(&LocalFree)> wide(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    const wchar_t* arg = wide.get()[i];
    out.push_back(platform::toUtf8(
        platform::TextView(reinterpret_cast<const char16_t*>(arg), std::wcslen(arg))));
  }
  return out;
}

void binaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace kp::tools
