// Cipher and handshake costs beside OpenSSL HMAC-SHA256 over the same bytes and a
// full HMAC challenge-response, measured in the same run: one shot, a context
// re-keyed for every MAC, and the key's pads hashed once (the fair baseline). The
// handshake is compared with the whole HMAC exchange whose challenge comes from the
// same source as its own (the clock and the thread's generator, not RAND_bytes,
// which alone costs more than the MACs), and with the MAC work alone.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/random.h"
#include "platform/text.h"
#include "ratios.h"
#include "security/byte_cipher.h"
#include "security/cipher_common.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "security/text_cipher.h"

namespace {

using kp::platform::Text;
using kp::security::activeSettings;

// A plain text of n printable characters within the text cipher's range.
Text printable(std::size_t n) {
  Text t;
  for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char16_t>(u'0' + i % 40));
  return t;
}

// Settings are loaded once; every benchmark reads them as the component does.
const kp::security::SecuritySettings& settings() {
  return *activeSettings();
}

void BM_TextEncryptDecrypt(benchmark::State& state) {
  const Text plain = printable(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Text c = kp::security::encrypt(settings(), plain);
    Text p = kp::security::decrypt(settings(), c);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 40 characters, and the longest text whose length travels whole (code range - 1).
BENCHMARK(BM_TextEncryptDecrypt)->Arg(40)->Arg(92);

// A 30,000-character text: Encrypt validates it whole and refuses it (its length
// could not travel), and Decrypt of a 30,000-character cipher text (a message in
// long trailing noise) undoes the substitutions across the whole text.
void BM_TextLongRefuseAndDecrypt(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Text plain = printable(n);
  Text cipher = kp::security::encrypt(settings(), printable(40));
  while (cipher.size() < n) cipher.push_back(u'A');
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(kp::security::encrypt(settings(), plain));
    } catch (const kp::platform::Error&) {
    }
    benchmark::DoNotOptimize(kp::security::decrypt(settings(), cipher));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_TextLongRefuseAndDecrypt)->Arg(30000);

void BM_ByteEncryptDecrypt(benchmark::State& state) {
  const Text plain = printable(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Text c = kp::security::encryptBytes(settings(), plain);
    Text p = kp::security::decryptBytes(settings(), c);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ByteEncryptDecrypt)->Arg(40)->Arg(219);

std::array<unsigned char, 32> hmacKey() {
  std::array<unsigned char, 32> k{};
  RAND_bytes(k.data(), static_cast<int>(k.size()));
  return k;
}

void BM_Baseline_HmacSha256(benchmark::State& state) {
  const auto key = hmacKey();
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Baseline_HmacSha256)->Arg(40)->Arg(92)->Arg(219)->Arg(30000);

// The same with the MAC fetched once and its context reused, but keyed (and its
// digest looked up) again for every MAC.
class PreparedHmac {
 public:
  explicit PreparedHmac(const std::array<unsigned char, 32>& key) : key_(key) {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = EVP_MAC_CTX_new(mac_);
  }
  ~PreparedHmac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  PreparedHmac(const PreparedHmac&) = delete;
  PreparedHmac& operator=(const PreparedHmac&) = delete;
  std::size_t mac(const unsigned char* data, std::size_t size, unsigned char* out) {
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    std::size_t len = 0;
    EVP_MAC_init(ctx_, key_.data(), key_.size(), params);
    EVP_MAC_update(ctx_, data, size);
    EVP_MAC_final(ctx_, out, &len, EVP_MAX_MD_SIZE);
    return len;
  }

 private:
  std::array<unsigned char, 32> key_;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

// The same with the key's pads hashed once: SHA-256 contexts that have taken in
// the key XOR the inner and the outer pad, copied for each MAC, so that a MAC costs
// only the hashing of the data and of the inner digest. This is the least an HMAC
// can cost, as a server that keeps its key ready computes it.
class PadsHmac {
 public:
  explicit PadsHmac(const std::array<unsigned char, 32>& key) {
    unsigned char inner[kBlock];
    unsigned char outer[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
      const unsigned char k = i < key.size() ? key[i] : 0;
      inner[i] = k ^ 0x36;
      outer[i] = k ^ 0x5c;
    }
    md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_DigestInit_ex(inner_, md_, nullptr);
    EVP_DigestUpdate(inner_, inner, kBlock);
    EVP_DigestInit_ex(outer_, md_, nullptr);
    EVP_DigestUpdate(outer_, outer, kBlock);
    EVP_DigestInit_ex(work_, md_, nullptr);
    OPENSSL_cleanse(inner, kBlock);
    OPENSSL_cleanse(outer, kBlock);
  }
  ~PadsHmac() {
    EVP_MD_CTX_free(work_);
    EVP_MD_CTX_free(outer_);
    EVP_MD_CTX_free(inner_);
    EVP_MD_free(md_);
  }
  PadsHmac(const PadsHmac&) = delete;
  PadsHmac& operator=(const PadsHmac&) = delete;
  std::size_t mac(const unsigned char* data, std::size_t size, unsigned char* out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX_copy_ex(work_, inner_);
    EVP_DigestUpdate(work_, data, size);
    EVP_DigestFinal_ex(work_, digest, &len);
    EVP_MD_CTX_copy_ex(work_, outer_);
    EVP_DigestUpdate(work_, digest, len);
    EVP_DigestFinal_ex(work_, out, &len);
    return len;
  }

 private:
  static constexpr std::size_t kBlock = 64;
  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* inner_ = EVP_MD_CTX_new();
  EVP_MD_CTX* outer_ = EVP_MD_CTX_new();
  EVP_MD_CTX* work_ = EVP_MD_CTX_new();
};

void BM_Baseline_HmacSha256Prepared(benchmark::State& state) {
  PreparedHmac hmac(hmacKey());
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  unsigned char mac[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    hmac.mac(reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Baseline_HmacSha256Prepared)->Arg(40)->Arg(30000);

void BM_Baseline_HmacSha256Pads(benchmark::State& state) {
  const auto key = hmacKey();
  PadsHmac hmac(key);
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned char oneShot[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, data.size(), oneShot, &len);
  if (hmac.mac(bytes, data.size(), mac) != len || std::memcmp(mac, oneShot, len) != 0) {
    state.SkipWithError("the MAC from the pads is not the one-shot MAC");
    return;
  }
  for (auto _ : state) {
    hmac.mac(reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Baseline_HmacSha256Pads)->Arg(40)->Arg(92)->Arg(219)->Arg(30000);

// The full handshake in process: one security object's HandleBindInit against
// another's BindReply, through the late-bound call.
void BM_Handshake(benchmark::State& state) {
  auto server = kp::platform::make<kp::security::ComponentSecurity>();
  auto client = kp::platform::make<kp::security::ComponentSecurity>();
  server->setSecure(true);
  const auto v = kp::platform::Variant::object(client);
  for (auto _ : state) {
    server->handleBindInit(v);
    if (!server->isBound()) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_Handshake);

// Baseline: an HMAC challenge-response: the server draws a challenge and MACs it,
// the client MACs it, the server compares.
void BM_Baseline_HmacChallengeResponse(benchmark::State& state) {
  const auto key = hmacKey();
  unsigned char challenge[32];
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned char reply[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    RAND_bytes(challenge, sizeof challenge);
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), challenge, sizeof challenge,
         expected, &len);
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), challenge, sizeof challenge, reply,
         &len);
    const bool ok = CRYPTO_memcmp(expected, reply, len) == 0;
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Baseline_HmacChallengeResponse);

// One side's challenge and the other's reply, each MAC made with Mac's form.
template <class Mac>
void challengeResponse(benchmark::State& state) {
  const auto key = hmacKey();
  Mac server(key);
  Mac client(key);
  unsigned char challenge[32];
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned char reply[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    RAND_bytes(challenge, sizeof challenge);
    const std::size_t len = server.mac(challenge, sizeof challenge, expected);
    client.mac(challenge, sizeof challenge, reply);
    const bool ok = CRYPTO_memcmp(expected, reply, len) == 0;
    benchmark::DoNotOptimize(ok);
  }
}

void BM_Baseline_HmacChallengeResponsePrepared(benchmark::State& state) {
  challengeResponse<PreparedHmac>(state);
}
BENCHMARK(BM_Baseline_HmacChallengeResponsePrepared);

// The challenge-response with each side's pads hashed once, the challenge from
// RAND_bytes.
void BM_Baseline_HmacChallengeResponsePads(benchmark::State& state) {
  challengeResponse<PadsHmac>(state);
}
BENCHMARK(BM_Baseline_HmacChallengeResponsePads);

// The handshake's own challenge text, built as HandleBindInit builds it and from
// the same sources: the clock read for the stamp and the counter, and a draw of
// the thread's generator with two more readings for the filler.
Text handshakeChallenge() {
  const kp::platform::DateTime now = kp::platform::clock().now();
  const kp::platform::DateTime reference = kp::platform::makeDateTime(settings().referenceTime());
  const kp::platform::DecimalText counter(kp::platform::secondsBetween(reference, now));
  const kp::platform::StampText stamp(now);
  const auto days =
      static_cast<int32_t>(kp::security::detail::floorOfDraw(kp::platform::rnd(), 1200, 1));
  const kp::platform::DateTime from = kp::platform::clock().now();
  const kp::platform::DateTime to = kp::platform::addDays(kp::platform::clock().now(), days);
  const kp::platform::DecimalText filler(kp::platform::secondsBetween(from, to));
  const kp::platform::DecimalText stampLength(static_cast<int32_t>(stamp.view().size()));
  const kp::platform::DecimalText counterLength(static_cast<int32_t>(counter.view().size()));
  Text t;
  for (const kp::platform::TextView part :
       {stamp.view(), counter.view(), kp::platform::TextView(u"[|["), stampLength.view(),
        kp::platform::TextView(u":|:"), counterLength.view(), kp::platform::TextView(u"^.^"),
        filler.view()})
    t += part;
  return t;
}

// The fair baseline of the whole handshake: the same exchange with each side's
// pads hashed once, over the challenge the handshake itself would send, drawn from
// the same sources (not RAND_bytes).
void BM_Baseline_HmacChallengeResponseSameSource(benchmark::State& state) {
  const auto key = hmacKey();
  PadsHmac server(key);
  PadsHmac client(key);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned char reply[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    const Text challenge = handshakeChallenge();
    const auto* bytes = reinterpret_cast<const unsigned char*>(challenge.data());
    const std::size_t size = challenge.size() * sizeof(char16_t);
    const std::size_t len = server.mac(bytes, size, expected);
    client.mac(bytes, size, reply);
    const bool ok = CRYPTO_memcmp(expected, reply, len) == 0;
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Baseline_HmacChallengeResponseSameSource);

// The MAC work of that exchange alone: both sides' MACs of one fixed challenge of
// the handshake's, and the comparison, nothing drawn or built.
void BM_Baseline_HmacMacWorkAlone(benchmark::State& state) {
  const auto key = hmacKey();
  PadsHmac server(key);
  PadsHmac client(key);
  const Text challenge = handshakeChallenge();
  const auto* bytes = reinterpret_cast<const unsigned char*>(challenge.data());
  const std::size_t size = challenge.size() * sizeof(char16_t);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned char reply[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    const std::size_t len = server.mac(bytes, size, expected);
    client.mac(bytes, size, reply);
    const bool ok = CRYPTO_memcmp(expected, reply, len) == 0;
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Baseline_HmacMacWorkAlone);

const bool kRatios = [] {
  using kp::bench::compare;
  compare("handshake / HMAC exchange, same challenge source", "BM_Handshake",
          "BM_Baseline_HmacChallengeResponseSameSource");
  compare("handshake / HMAC MAC work alone", "BM_Handshake", "BM_Baseline_HmacMacWorkAlone");
  compare("handshake / HMAC exchange, RAND_bytes challenge", "BM_Handshake",
          "BM_Baseline_HmacChallengeResponsePads");
  compare("text cipher round trip / HMAC pads, 40 chars", "BM_TextEncryptDecrypt/40",
          "BM_Baseline_HmacSha256Pads/40");
  return true;
}();

}  // namespace
