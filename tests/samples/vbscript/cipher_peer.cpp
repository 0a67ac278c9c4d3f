// The C++ side of the VBScript client's suite: the component's own cipher and
// server side of the bind, exchanging texts with the script through files (the
// COM faces that would let the script bind a real pool come later).
//
//   kp_vbs_peer make DIR    a fresh settings file, cipher texts of the component,
//                           plain texts for the script to encrypt, and challenges
//                           as the server builds them at chosen instants
//   kp_vbs_peer check DIR   the script's cipher texts decrypt here, and each of its
//                           replies binds the server at its challenge's instant
//
// Texts travel as hex of their Windows-1252 codes, one per line, so no code page
// stands between the two sides.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/hex.h"
#include "platform/text.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "security/text_cipher.h"
#include "support/clock.h"

namespace {

using kp::platform::CallKind;
using kp::platform::Text;
using kp::platform::Variant;
namespace security = kp::security;

std::string hexOf(const Text& text) {
  return kp::platform::hexOf(kp::platform::bytesFromText(text));
}

bool textOf(const std::string& hex, Text& out) {
  out.clear();
  std::vector<uint8_t> codes;
  if (kp::platform::bytesFromHex(hex, codes) != kp::platform::HexFault::kNone) return false;
  for (const uint8_t code : codes) out += kp::platform::charOf(code);
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l << "\r\n";
}

// The object a server challenges: it answers with a reply given beforehand and
// keeps the challenge it was sent.
class Answerer final : public kp::platform::Dispatchable<Answerer> {
 public:
  static std::span<const kp::platform::Member<Answerer>> members() {
    static constexpr kp::platform::Member<Answerer> kMembers[] = {
        {u"BindReply", 1, CallKind::Method, false,
         [](Answerer& a, std::span<const Variant> args) {
           a.challenge = args[0].toText();
           return a.reply.empty() ? Variant() : Variant::text(a.reply);
         }},
    };
    return kMembers;
  }
  Text challenge;
  Text reply;
};

// Counters the challenges carry: seconds from the settings' reference time, both
// signs, one digit to eleven characters.
constexpr int32_t kCounters[] = {98765, 0, -1234567, -2000000000, 2000000000};

kp::platform::DateTime instantOf(const security::SecuritySettings& s, int32_t counter) {
  kp::platform::DateTime t = kp::platform::makeDateTime(s.referenceTime());
  t.micros += int64_t{counter} * 1'000'000;
  return t;
}

// Runs the component's server side at the counter's instant against an object
// that answers with `reply`; returns whether it bound, and the challenge it sent.
bool serverBinds(const security::SecuritySettings& s, int32_t counter, const Text& reply,
                 Text* challenge = nullptr) {
  kp::test::FixtureClock clock(instantOf(s, counter));
  const kp::platform::ScopedClock scoped(clock);
  const auto answerer = kp::platform::make<Answerer>();
  answerer->reply = reply;
  const auto server = kp::platform::make<security::ComponentSecurity>();
  server->handleBindInit(Variant::object(answerer));
  if (challenge != nullptr) *challenge = answerer->challenge;
  return server->isBound();
}

// Plain texts both sides encrypt: digits and the handshake's characters, the
// escaped bar and semicolon, and (added below) every code of the range but the
// last, the longest text whose length travels whole.
std::vector<Text> plainTexts(const security::SecuritySettings& s) {
  std::vector<Text> texts = {
      u"0", u"", u"1234567890", u"-2147483648", u"a|b;c||;;|", u"[|[12:|:7^.^86400", u";", u"|"};
  Text all;
  for (int code = s.text.code_low; code < s.text.code_high; ++code) {
    all += kp::platform::charOf(code);
  }
  texts.push_back(all);
  return texts;
}

int make(const std::string& dir) {
  const std::string toml = security::generateSettingsToml();
  writeLines(dir + "/kpsecurity.toml", {toml});
  const security::SecuritySettings s = security::parseSettings(toml);
  const security::ScopedSettings scoped(&s);

  std::vector<std::string> fromCpp, plains, challenges;
  for (const Text& plain : plainTexts(s)) {
    plains.push_back(hexOf(plain));
    for (int round = 0; round < 2; ++round) {
      fromCpp.push_back(hexOf(plain) + " " + hexOf(security::encrypt(s, plain)));
    }
  }
  for (const int32_t counter : kCounters) {
    Text challenge;
    serverBinds(s, counter, Text(), &challenge);
    if (challenge.empty()) {
      std::cerr << "the server sent no challenge at counter " << counter << "\n";
      return 1;
    }
    challenges.push_back(std::to_string(counter) + " " + hexOf(challenge));
  }
  writeLines(dir + "/from_cpp.txt", fromCpp);
  writeLines(dir + "/to_encrypt.txt", plains);
  writeLines(dir + "/challenges.txt", challenges);
  return 0;
}

class Checks {
 public:
  void expect(bool ok, const std::string& what) {
    ++(ok ? passed_ : failed_);
    if (!ok) std::cout << "FAILED: " << what << "\n";
  }
  int finish() const {
    std::cout << passed_ << " passed, " << failed_ << " failed\n";
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

bool isFiller(const Text& text) {
  if (text.size() < 5 || text.size() > 9) return false;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

int check(const std::string& dir) {
  const security::SecuritySettings s = security::parseSettings(readFile(dir + "/kpsecurity.toml"));
  const security::ScopedSettings scoped(&s);
  Checks checks;

  const auto plains = readLines(dir + "/to_encrypt.txt");
  const auto ciphers = readLines(dir + "/vbs_encrypted.txt");
  checks.expect(ciphers.size() == plains.size(), "the script encrypted " +
                                                     std::to_string(ciphers.size()) + " of " +
                                                     std::to_string(plains.size()) + " texts");
  for (std::size_t i = 0; i < plains.size() && i < ciphers.size(); ++i) {
    Text plain, cipher;
    const bool read = textOf(plains[i], plain) && textOf(ciphers[i], cipher);
    bool same = false;
    try {
      same = read && security::decrypt(s, cipher) == plain;
    } catch (const kp::platform::Error&) {
    }
    checks.expect(same, "the script's cipher text of plain " + plains[i] + " decrypts to it");
  }

  const auto challenges = readLines(dir + "/challenges.txt");
  const auto replies = readLines(dir + "/vbs_replies.txt");
  checks.expect(replies.size() == challenges.size(),
                "the script answered " + std::to_string(replies.size()) + " of " +
                    std::to_string(challenges.size()) + " challenges");
  for (std::size_t i = 0; i < challenges.size() && i < replies.size(); ++i) {
    const int32_t counter = kCounters[i];
    const Text counterText = kp::platform::longToText(counter);
    Text reply, plain;
    checks.expect(textOf(replies[i], reply) && !reply.empty(),
                  "a reply came for counter " + std::to_string(counter));
    try {
      plain = security::decrypt(s, reply);
    } catch (const kp::platform::Error&) {
    }
    checks.expect(plain.substr(0, counterText.size()) == counterText &&
                      isFiller(plain.substr(counterText.size())),
                  "the reply for counter " + std::to_string(counter) +
                      " decrypts to the counter and a filler of 5 to 9 digits");
    checks.expect(serverBinds(s, counter, reply),
                  "the reply binds the server at counter " + std::to_string(counter));
    // Another instant's counter: the same reply must not bind there.
    const int32_t other = kCounters[(i + 1) % std::size(kCounters)];
    checks.expect(!serverBinds(s, other, reply),
                  "the reply for counter " + std::to_string(counter) +
                      " does not bind at counter " + std::to_string(other));
  }
  return checks.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kp_vbs_peer make|check DIR\n";
    return 2;
  }
  const std::string command = argv[1];
  try {
    if (command == "make") return make(argv[2]);
    if (command == "check") return check(argv[2]);
  } catch (const kp::platform::Error& e) {
    std::cerr << "kp_vbs_peer: error " << e.number() << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kp_vbs_peer: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: kp_vbs_peer make|check DIR\n";
  return 2;
}
