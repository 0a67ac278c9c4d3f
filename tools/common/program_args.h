// What a tool needs of its system before it reads its command line: the
// arguments in UTF-8, and standard streams that carry bytes unchanged.
#pragma once

#include <string>
#include <vector>

namespace kp::tools {

// The arguments after the program's name, in UTF-8. On Windows they are read from
// the UTF-16 command line: argv there is in the ANSI code page, which loses
// characters of a path.
std::vector<std::string> programArguments(int argc, char** argv);

// Standard input and output as bytes: no line ends changed and no stop at Ctrl-Z,
// as the C run-time's text mode on Windows would do.
void binaryStandardStreams();

}  // namespace kp::tools
