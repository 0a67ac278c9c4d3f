// The server side of the bind handshake against a scripted client whose BindReply
// answers with what the input chooses: raw text, an encryption of any text, a true
// echo of the counter, an error, a value that is no text, or no BindReply at all.
// HandleBindInit must never throw, and must bind only where the reply begins with
// the counter; every failed handshake leaves a bound object locked again. The keys
// come from a settings file written once, read as the component reads it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_common.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "security/component_security.h"
#include "security/text_cipher.h"

namespace {

using namespace kp;
using platform::Text;
using platform::Variant;

enum class Answer : uint8_t {
  RawText,
  EncryptedText,
  Echo,
  Raises,
  Null,
  Empty,
  Number,
  Itself,
  NoMember,
  kCount,
};

// The client: one member, BindReply (unless NoMember), answering as scripted.
class ScriptedClient final : public platform::Object {
 public:
  ScriptedClient(Answer answer, Text text) : answer_(answer), text_(std::move(text)) {}

  void addRef() noexcept override { ++refs_; }
  void release() noexcept override {
    if (--refs_ == 0) delete this;
  }
  bool memberId(platform::TextView name, platform::DispId& id) noexcept override {
    if (answer_ == Answer::NoMember || !platform::equalsNoCase(name, u"BindReply")) return false;
    id = 1;
    return true;
  }
  bool invoke(platform::DispId id, platform::CallKind, std::span<const Variant> args,
              Variant& result, platform::ErrorInfo& error) noexcept override {
    if (id != 1) {
      error = platform::platformError(platform::errc::kMemberNotFound).info();
      return false;
    }
    try {
      result = answer(args);
      return true;
    } catch (const platform::Error& e) {
      error = e.info();
      return false;
    }
  }

 private:
  Variant answer(std::span<const Variant> args) {
    const auto& s = fuzz::fixedSettings();
    switch (answer_) {
      case Answer::RawText:
        return Variant::text(text_);
      case Answer::EncryptedText:
        return Variant::text(security::encrypt(s, fuzz::foldedIntoCodes(text_)));
      case Answer::Echo: {
        // The counter lies between the 12-character stamp and the first marker.
        if (args.size() != 1) std::abort();
        const Text plain = security::decrypt(s, args[0].toText());
        const std::size_t marker = plain.find(u"[|[");
        if (marker == Text::npos || marker < 12) std::abort();
        // The whole reply must stay below the code range's size to encrypt.
        const Text counter = plain.substr(12, marker - 12);
        return Variant::text(
            security::encrypt(s, counter + fuzz::foldedIntoCodes(text_, 92 - counter.size())));
      }
      case Answer::Raises:
        throw platform::Error(static_cast<int32_t>(text_.size()), u"Client", text_);
      case Answer::Null:
        return Variant::null();
      case Answer::Empty:
        return Variant();
      case Answer::Number:
        return Variant::fromLong(static_cast<int32_t>(text_.size()));
      case Answer::Itself:
        return Variant::object(platform::ObjectRef(this));
      case Answer::NoMember:
      case Answer::kCount:
        break;
    }
    std::abort();
  }

  Answer answer_;
  Text text_;
  int refs_ = 0;
};

// Whether the outcome is known from the answer alone: what must never bind, and
// the echo, which must.
bool mustBind(Answer a) {
  return a == Answer::Echo;
}
bool mayBind(Answer a) {
  return a == Answer::Echo || a == Answer::RawText || a == Answer::EncryptedText;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of its own, removed at exit; the component reads the file on first use.
  static const struct SettingsFile {
    std::string folder;
    SettingsFile() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "kpfuzz-XXXXXX").string();
      if (mkdtemp(tmpl.data()) == nullptr) std::abort();
      folder = tmpl;
      const std::string path = folder + "/kpsecurity.toml";
      platform::writePrivateFile(path, security::settingsToml(fuzz::fixedSettings()));
      setenv("KP_SECURITY_SETTINGS", path.c_str(), 1);
    }
    ~SettingsFile() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } file;
  if (security::activeSettings() == nullptr) std::abort();
  return 0;
}

namespace {

int oneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fuzz::StillClock clock(fuzz::instantFrom(data[0]));
  platform::ScopedClock scoped(clock);
  const auto answer = static_cast<Answer>(data[1] % static_cast<uint8_t>(Answer::kCount));
  const Text text = fuzz::textFrom(data + 2, size - 2);
  const auto server = platform::make<security::ComponentSecurity>();
  try {
    // Bound first by a true client, so that a failed handshake must lock it again.
    server->handleBindInit(Variant::object(platform::make<security::ComponentSecurity>()));
    if (!server->isBound()) std::abort();
    Variant v;
    switch (data[0] % 8) {
      case 0:
        v = Variant::object(nullptr);  // Nothing: the call of BindReply fails
        break;
      case 1:
        v = Variant::text(text);  // no object at all
        break;
      default:
        v = Variant::object(platform::ObjectRef(new ScriptedClient(answer, text)));
    }
    server->handleBindInit(v);
    const bool scripted = data[0] % 8 > 1;
    if (server->isBound() && !(scripted && mayBind(answer))) std::abort();
    if (!server->isBound() && scripted && mustBind(answer)) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kp::fuzz::runInput(oneInput, data, size);
}
