// The command line and standard streams on Windows: the arguments from the UTF-16
// command line, and the standard streams in binary mode.
#include "program_args.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>

#include "platform/com/handles.h"
#include "platform/com/win_sdk.h"
#include "platform/text.h"
// After the SDK, whose types it needs.
#include <shellapi.h>

namespace kp::tools {

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  const platform::com::LocalPtr<wchar_t*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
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
  // Standard error too, so that every line ends as it does on POSIX.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kp::tools
