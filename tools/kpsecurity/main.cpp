// kpsecurity: makes and checks the security settings file, and runs one cipher
// operation on standard input for people and scripts. Key bytes are never shown.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/text.h"
#include "program_args.h"
#include "security/byte_cipher.h"
#include "security/errors.h"
#include "security/settings.h"
#include "security/text_cipher.h"
#include "settings_file.h"

namespace {

namespace sec = kp::security;
using kp::platform::Text;
using kp::tools::UsageError;

// The command line's footer promises these numbers to scripts, so the constants and that text have
// to change together.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// No cipher text exceeds 32,767 characters; as hex that is twice as many digits,
// and white space may sit between every pair: a quarter of a mebibyte is ample.
constexpr std::size_t kMaxInput = std::size_t{256} * 1024;

// All of standard input, refused (after reading at most one byte too many) when it
// is larger than any cipher operation can use.
std::string readStandardInput() {
  // One byte beyond the limit, so that a full buffer proves the input too large: 262144 bytes are
  // accepted, the 262145th is what gives an excess away.
  std::string in(kMaxInput + 1, '\0');
  std::size_t have = 0;
  // fread may return fewer bytes than asked for, so reading goes on until it returns nothing or
  // the buffer is full.
  while (have < in.size()) {
    const std::size_t n = std::fread(in.data() + have, 1, in.size() - have, stdin);
    if (n == 0) break;
    have += n;
  }
  // fread returns 0 both at the end of the input and on an error. Without this test a broken read
  // would pass for a complete, shorter input.
  if (std::ferror(stdin)) throw std::runtime_error("standard input could not be read");
  if (have > kMaxInput) {
    throw std::runtime_error("standard input is larger than " + std::to_string(kMaxInput) +
                             " bytes; no cipher text has more than 32767 characters");
  }
  // Cuts off the unused zero padding; zero bytes that were really read stay, and empty input gives
  // an empty string.
  in.resize(have);
  return in;
}

// Hex to bytes; white space and line breaks anywhere are ignored.
std::string fromHex(const std::string& in) {
  // White space goes before the digits are paired, so it may even split a byte: "4 1" becomes "41"
  // and then the single byte 0x41.
  std::string digits;
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    digits.push_back(c);
  }
  std::vector<uint8_t> bytes;
  switch (kp::platform::bytesFromHex(digits, bytes)) {
    case kp::platform::HexFault::kNotHexDigit:
      throw UsageError{"standard input is not hex"};
    case kp::platform::HexFault::kOddCount:
      throw UsageError{"standard input has an odd number of hex digits"};
    case kp::platform::HexFault::kNone:
      break;
  }
  return std::string(bytes.begin(), bytes.end());
}

// The number appears in decimal and in hex. The cast to 32 unsigned bits makes a negative one show
// as its bit pattern: -1 prints as 0xffffffff.
std::string describe(const kp::platform::Error& e) {
  std::ostringstream m;
  m << "error " << e.number() << " (0x" << std::hex << static_cast<uint32_t>(e.number()) << std::dec
    << ") from " << kp::platform::toUtf8(e.source()) << ": "
    << kp::platform::toUtf8(e.description());
  return m.str();
}

// The caller picks the stream: for check the problems are the result and go to standard output,
// while a cipher operation keeps that stream for its data.
void printProblems(std::ostream& out, const sec::SettingsError& e) {
  for (const auto& line : e.problems()) out << line << '\n';
}

// Only a taken path is handled here. Other failures pass through to main, which turns a UsageError
// into status 2 and other standard exceptions into 1.
int keygen(const std::string& out, bool force, const std::vector<std::string>& grants) {
  const std::string toml = sec::generateSettingsToml();
  kp::tools::WrittenFile written;
  try {
    written = kp::tools::writeSettingsFile(out, toml, force, grants);
  } catch (const kp::platform::FileExists&) {
    std::cerr << "kpsecurity: " << out << " exists; use --force to replace it\n";
    return kFailed;
  }
  std::cerr << "kpsecurity: wrote new settings to " << out << " (" << written.access << ")\n";
  // Warnings leave the status at 0, because the file has been written by now.
  for (const std::string& w : written.warnings) std::cerr << "kpsecurity: warning: " << w << '\n';
  return 0;
}

// Who else the file lets in, beyond this user; nothing where its mode says it all.
void printOtherAccounts(const std::string& path) {
  for (const std::string& line : kp::tools::otherAccounts(path)) {
    std::cout << path << ": also " << line << '\n';
  }
}

// The other accounts are listed for a refused file as well as for a valid one, as they may matter
// in either case.
int check(const std::string& path) {
  sec::SecuritySettings settings;
  try {
    settings = sec::loadSettingsFile(path);
  } catch (const sec::SettingsError& e) {
    printProblems(std::cout, e);
    printOtherAccounts(path);
    return kFailed;
  }
  std::cout << path << ": valid\n";
  // A file without this value still loads, so its absence is only remarked on and the status stays
  // 0.
  if (!settings.handshake.reference_time) {
    std::cout << path
              << ": no [handshake] reference_time, so the bind counter counts from the "
                 "instant every such file shares; regenerate the file with kpsecurity keygen\n";
  }
  printOtherAccounts(path);
  return 0;
}

enum class Operation { Encrypt, Decrypt, EncryptBytes, DecryptBytes };

// The 8-bit cipher fails by answering nothing, and a cipher text is never empty:
// says why it refused these bytes. It takes fewer bytes than its code_range, each
// of a code below it.
std::string byteCipherRefusal(const sec::SecuritySettings& settings, const std::string& plain) {
  // With a code_range of 200, for example, 199 bytes pass the length test and 200 do not, and a
  // byte of code 199 passes while one of code 200 is named.
  const int64_t range = settings.bytes.code_range;
  const std::string limit = "the 8-bit cipher takes fewer than " + std::to_string(range) +
                            " bytes, each of a code below " + std::to_string(range) +
                            " (code_range in the settings)";
  if (static_cast<int64_t>(plain.size()) >= range) {
    return limit + "; the input has " + std::to_string(plain.size()) + " bytes";
  }
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Plain char may be signed: without the cast, byte 0xE9 could count as -23 and slip under the
    // limit instead of being 233.
    const int code = static_cast<unsigned char>(plain[i]);
    if (code >= range) {
      return limit + "; byte " + std::to_string(i + 1) + " of the input has code " +
             std::to_string(code);
    }
  }
  return "the 8-bit cipher could not encrypt the input";
}

// The settings are loaded before standard input is touched, so unusable settings are reported
// without waiting for any input.
int runCipher(Operation op, const std::string& path, bool hex) {
  const bool textCipher = op == Operation::Encrypt || op == Operation::Decrypt;
  std::optional<sec::SecuritySettings> settings;
  try {
    settings = sec::loadSettingsFile(path);
  } catch (const sec::SettingsError& e) {
    // Without usable settings the component's ciphers fail; say why as well.
    printProblems(std::cerr, e);
    // Only the text cipher has an error of its own to show here; the 8-bit one fails by an empty
    // answer, which has no number or source to print.
    if (textCipher) {
      std::cerr << describe(op == Operation::Encrypt ? sec::encryptionError()
                                                     : sec::decryptionError())
                << '\n';
    }
    return kFailed;
  }

  const std::string raw = readStandardInput();
  const std::string plainBytes = hex ? fromHex(raw) : raw;
  const Text input = kp::platform::textFromBytes(plainBytes);
  Text output;
  try {
    switch (op) {
      case Operation::Encrypt:
        output = sec::encrypt(*settings, input);
        break;
      case Operation::Decrypt:
        output = sec::decrypt(*settings, input);
        break;
      case Operation::EncryptBytes:
        output = sec::encryptBytes(*settings, input);
        break;
      case Operation::DecryptBytes:
        output = sec::decryptBytes(*settings, input);
        break;
    }
  } catch (const kp::platform::Error& e) {
    std::cerr << describe(e) << '\n';
    return kFailed;
  }
  // Has to be tested apart from the catch above, since this refusal raises nothing. The bytes
  // after hex decoding are passed on, so the positions reported count bytes, not hex digits.
  if (op == Operation::EncryptBytes && output.empty()) {
    std::cerr << "kpsecurity encrypt-bytes: " << byteCipherRefusal(*settings, plainBytes) << '\n';
    return kFailed;
  }
  const std::string bytes = kp::platform::bytesFromText(output);
  // The line break is added to hex only, where fromHex skips it on the way back in; added to raw
  // output it would become part of the data.
  const std::string shown = hex ? kp::platform::hexOf(bytes) + '\n' : bytes;
  std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  // Flushed before the stream is tested, so that a failed write, as on a full disk, ends in status
  // 1 and not in a silent loss.
  std::cout.flush();
  return std::cout ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Makes and checks the security settings file; runs one cipher operation.",
               "kpsecurity"};
  app.footer(
      "Without --settings the file is $KP_SECURITY_SETTINGS, else kpsecurity.toml beside the "
      "program.\nExit status: 0 done, 1 refused or failed, 2 wrong usage.");
  // Exactly one subcommand per run, which is why the dispatch below can stop at the first one
  // found parsed.
  app.require_subcommand(1);

  std::string out;
  bool force = false;
  std::vector<std::string> grants;
  auto* keygenCmd = app.add_subcommand(
      "keygen", "Write a new random valid settings file, private to its owner (0600)");
  keygenCmd->add_option("--out", out, "The file to write")->required();
  keygenCmd->add_flag("--force", force, "Replace an existing file");
  // Each --grant takes a single value and repeats add up: "--grant A --grant B" gives both names,
  // and a word following a value is not swallowed as another account.
  keygenCmd
      ->add_option("--grant", grants,
                   "Windows: also let this account read the file (the one the component "
                   "runs as); repeatable")
      ->take_all()
      ->allow_extra_args(false);

  // One variable serves check and the cipher commands alike, which is harmless because a run has
  // just one subcommand.
  std::string settingsFile;
  auto* checkCmd = app.add_subcommand("check", "Validate a settings file, one line per problem");
  checkCmd->add_option("--settings", settingsFile, "The settings file");

  bool hex = false;
  struct Named {
    const char* name;
    const char* help;
    Operation op;
  };
  // A further cipher command needs an entry here, a value in Operation and a case in runCipher.
  const Named ops[] = {
      {"encrypt", "Encrypt standard input with the text cipher", Operation::Encrypt},
      {"decrypt", "Decrypt standard input with the text cipher", Operation::Decrypt},
      {"encrypt-bytes", "Encrypt standard input with the 8-bit cipher", Operation::EncryptBytes},
      {"decrypt-bytes", "Decrypt standard input with the 8-bit cipher", Operation::DecryptBytes},
  };
  std::vector<std::pair<CLI::App*, Operation>> opCmds;
  for (const Named& n : ops) {
    auto* cmd = app.add_subcommand(n.name, n.help);
    cmd->add_option("--settings", settingsFile, "The settings file");
    cmd->add_flag("--hex", hex, "Read and write hex instead of bytes");
    opCmds.emplace_back(cmd, n.op);
  }

  try {
    std::vector<std::string> args = kp::tools::programArguments(argc, argv);
    std::reverse(args.begin(), args.end());  // as CLI11 takes them
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error. A request for help counts as 0; CLI11's various error
    // codes all become the one usage status.
    const int code = app.exit(e);
    return code == 0 ? 0 : kUsage;
  }

  // Must precede the first read or write of cipher data, since newline translation would alter raw
  // bytes.
  kp::tools::binaryStandardStreams();
  try {
    if (settingsFile.empty()) settingsFile = sec::settingsPath();
    if (keygenCmd->parsed()) return keygen(out, force, grants);
    if (checkCmd->parsed()) return check(settingsFile);
    for (const auto& [cmd, op] : opCmds) {
      if (cmd->parsed()) return runCipher(op, settingsFile, hex);
    }
  } catch (const UsageError& e) {
    // UsageError does not derive from std::exception, so the handler below would not catch it; it
    // needs this one, with its own status.
    std::cerr << "kpsecurity: " << e.message << '\n';
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "kpsecurity: " << e.what() << '\n';
    return kFailed;
  }
  return kUsage;
}
