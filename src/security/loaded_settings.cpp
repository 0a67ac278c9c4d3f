// The settings in force in this process, read once from their file and kept (or
// put in place for one thread by a test), and the joined keys the ciphers borrow:
// those of the file's settings joined once, any others joined for each use.
#include "security/loaded_settings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"

namespace kp::security {
namespace {

// Key bytes written here are not left behind in freed memory.
void wipe(std::span<uint8_t> bytes) noexcept {
  volatile uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

struct Loaded;
// The loaded settings once they and their joined keys are complete, so that a
// cipher can tell them from any other settings without loading them itself.
std::atomic<const Loaded*> g_loaded{nullptr};

struct Loaded {
  Loaded() noexcept {
    try {
      settings = loadSettingsFile(settingsPath());
    } catch (const std::exception& e) {
      problem = e.what();
    } catch (...) {
      problem = "the settings could not be read";
    }
    if (!settings) return;
    try {
      textKey = settings->textKey();
      byteKey = settings->byteKey();
    } catch (...) {
      return;  // every operation joins its own then
    }
    g_loaded.store(this, std::memory_order_release);
  }
  ~Loaded() {
    g_loaded.store(nullptr, std::memory_order_release);
    wipe(textKey);
    wipe(byteKey);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  std::optional<SecuritySettings> settings;
  std::string problem;
  std::vector<uint8_t> textKey;
  std::vector<uint8_t> byteKey;
};

const Loaded& loadedOnce() noexcept {
  // Built on first use; the language makes this initialisation safe across threads.
  static const Loaded loaded;
  return loaded;
}

thread_local const SecuritySettings* t_override = nullptr;
thread_local bool t_overrideSet = false;

// A cipher's key as its parts: the first part, the byte between, the second part.
struct KeyParts {
  const std::vector<uint8_t>& first;
  uint8_t middle;
  const std::vector<uint8_t>& second;

  std::size_t size() const noexcept { return first.size() + 1 + second.size(); }
  // Writes the joined key at out, which has room for size() bytes.
  void joinInto(uint8_t* out) const noexcept {
    uint8_t* w = std::copy(first.begin(), first.end(), out);
    *w++ = middle;
    std::copy(second.begin(), second.end(), w);
  }
  std::vector<uint8_t> joined() const {
    std::vector<uint8_t> key(size());
    joinInto(key.data());
    return key;
  }
};

KeyParts keyParts(const SecuritySettings& s, JoinedKey::Cipher cipher) noexcept {
  if (cipher == JoinedKey::Cipher::Text) {
    return {s.text.key_first, s.text.key_control, s.text.key_second};
  }
  return {s.bytes.key_first, s.bytes.key_separator, s.bytes.key_second};
}

}  // namespace

std::vector<uint8_t> SecuritySettings::textKey() const {
  return keyParts(*this, JoinedKey::Cipher::Text).joined();
}

std::vector<uint8_t> SecuritySettings::byteKey() const {
  return keyParts(*this, JoinedKey::Cipher::Bytes).joined();
}

JoinedKey::JoinedKey(const SecuritySettings& s, Cipher cipher) {
  const Loaded* loaded = g_loaded.load(std::memory_order_acquire);
  if (loaded != nullptr && &s == &*loaded->settings) {
    key_ = cipher == Cipher::Text ? loaded->textKey : loaded->byteKey;
    return;
  }
  const KeyParts parts = keyParts(s, cipher);
  const std::size_t n = parts.size();
  uint8_t* out = local_.data();
  if (n > local_.size()) {
    spill_.resize(n);
    out = spill_.data();
  }
  parts.joinInto(out);
  key_ = {out, n};
}

JoinedKey::~JoinedKey() {
  if (key_.data() == local_.data()) wipe({local_.data(), key_.size()});
  wipe(spill_);
}

std::string settingsPath() {
  if (std::string env = platform::environmentVariable("KP_SECURITY_SETTINGS"); !env.empty()) {
    return env;
  }
  return platform::ownModuleDirectory() + "/kpsecurity.toml";
}

const SecuritySettings* activeSettings() noexcept {
  if (t_overrideSet) return t_override;
  const Loaded& l = loadedOnce();
  return l.settings ? &*l.settings : nullptr;
}

std::string activeSettingsProblem() {
  if (t_overrideSet) return t_override != nullptr ? std::string() : "no settings on this thread";
  return loadedOnce().problem;
}

ScopedSettings::ScopedSettings(const SecuritySettings* s) noexcept
    : previous_(t_override), previousSet_(t_overrideSet) {
  t_override = s;
  t_overrideSet = true;
}

ScopedSettings::~ScopedSettings() {
  t_override = previous_;
  t_overrideSet = previousSet_;
}

}  // namespace kp::security
