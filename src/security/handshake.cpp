// The bind handshake: the server side (HandleBindInit) challenges the caller's
// object and opens the gate when the reply starts with the challenge's counter;
// the client side (BindReply) answers a challenge. Both absorb every error step
// by step: a failed step is abandoned and the routine goes on as its rules say.
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/latebound.h"
#include "platform/numbers.h"
#include "platform/random.h"
#include "security/cipher_common.h"
#include "security/component_security.h"
#include "security/errors.h"
#include "security/settings.h"

namespace kp::security {

using platform::CallKind;
using platform::Text;
using platform::TextView;
using platform::Variant;

namespace {

constexpr TextView kStampMarker = u"[|[";
constexpr TextView kCounterMarker = u":|:";
constexpr TextView kEndMarker = u"^.^";

// 1-based position of the first occurrence, 0 when absent.
int64_t position(TextView text, TextView what) {
  const auto p = text.find(what);
  return p == TextView::npos ? 0 : static_cast<int64_t>(p) + 1;
}

// The part of a text from a 1-based start with a length: a start below 1 or a
// negative length fails; a start past the end gives the empty part; a length
// that runs past the end is cut there.
std::optional<TextView> part(TextView text, int64_t start, int64_t length) {
  if (start < 1 || length < 0) return std::nullopt;
  if (start > static_cast<int64_t>(text.size())) return TextView();
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

// The decimal text of the seconds from now to now advanced by a random number
// of 1 to spanDays days: the clock is read once for each end.
platform::DecimalText fillerText(float r, int spanDays) {
  const auto days = static_cast<int32_t>(detail::floorOfDraw(r, spanDays, 1));
  const platform::DateTime from = platform::clock().now();
  const platform::DateTime to = platform::addDays(platform::clock().now(), days);
  return platform::DecimalText(platform::secondsBetween(from, to));
}

}  // namespace

void ComponentSecurity::handleBindInit(const Variant& v) {
  const SecurityRef self(this);  // the caller may let go of us during the call
  if (!v.isObject()) {
    m_bBound = false;
    return;
  }
  bool failed = false;
  // The counter and the stamp share one reading of the clock: the same as two
  // readings within one microsecond.
  const SecuritySettings* settings = activeSettings();
  const platform::DateTime now = platform::clock().now();
  std::optional<platform::DecimalText> counter;
  try {
    // Each installation counts from its own secret instant, so knowing the clock
    // does not give a challenge's counter as well.
    if (settings == nullptr) throw encryptionError();
    const platform::DateTime reference = platform::makeDateTime(settings->referenceTime());
    counter.emplace(platform::secondsBetween(reference, now));
  } catch (const platform::Error&) {
    failed = true;
  }
  const TextView counterText = counter ? counter->view() : TextView();
  m_bBound = false;
  const platform::StampText stamp(now);
  std::optional<platform::DecimalText> filler;
  try {
    filler.emplace(fillerText(platform::rnd(), 1200));
  } catch (const platform::Error&) {
    failed = true;
  }

  // The reply: a text is kept and read where it stands, any other value is
  // converted and let go at once.
  Variant textAnswer;
  Text converted;
  try {
    // stamp, counter, "[|[" stamp length ":|:" counter length "^.^", filler
    const platform::DecimalText stampLength(static_cast<int32_t>(stamp.view().size()));
    const platform::DecimalText counterLength(static_cast<int32_t>(counterText.size()));
    InlineText plain;
    plain.join({stamp.view(), counterText, kStampMarker, stampLength.view(), kCounterMarker,
                counterLength.view(), kEndMarker, filler ? filler->view() : TextView()});
    Text challenge = encrypt(plain.view());
    Variant answer = platform::call(v.objectValue(), u"BindReply", CallKind::Method,
                                    {Variant::text(std::move(challenge))});
    if (answer.isText()) {
      textAnswer = std::move(answer);
    } else {
      converted = answer.toText();
    }
  } catch (const platform::Error&) {
    failed = true;
  }
  const TextView reply = textAnswer.isText() ? TextView(textAnswer.textValue()) : converted;
  if (failed || reply.empty()) return;

  InlineText plain;
  try {
    decrypt(reply, plain);
  } catch (const platform::Error&) {
    return;
  }
  if (plain.view().substr(0, counterText.size()) == counterText) m_bBound = true;
}

Variant ComponentSecurity::bindReply(const Variant& challenge) const {
  // A text is read where it stands; any other value is converted first.
  Text converted;
  if (!challenge.isText()) {
    try {
      converted = challenge.toText();
    } catch (const platform::Error&) {
      return Variant();
    }
  }
  const TextView text = challenge.isText() ? TextView(challenge.textValue()) : converted;
  InlineText decrypted;
  try {
    decrypt(text, decrypted);
  } catch (const platform::Error&) {
    decrypted.clear();
  }
  const TextView plain = decrypted.view();
  const int64_t o = position(plain, kStampMarker);
  const int64_t c = position(plain, kCounterMarker);
  const int64_t e = position(plain, kEndMarker);
  const TextView stampLength = part(plain, o + 3, c - (o + 3)).value_or(TextView());
  const TextView counterLength = part(plain, c + 3, e - (c + 3)).value_or(TextView());

  InlineText replyPlain;
  try {
    const float r = platform::rnd();
    // The stamp length is read as a number and 1 added before the sum is taken to
    // a whole Long (halves to even), so "12.5" starts at 14; a sum past the Long
    // range overflows.
    const int32_t start = Variant::fromDouble(platform::parseNumber(stampLength) + 1).toLong();
    const int32_t length = Variant::fromDouble(platform::parseNumber(counterLength)).toLong();
    const std::optional<TextView> counter = part(plain, start, length);
    if (!counter) throw platform::platformError(platform::errc::kInvalidProcedureCall);
    replyPlain.join({*counter, fillerText(r, 3200).view()});
  } catch (const platform::Error&) {
    replyPlain.clear();
  }
  try {
    return Variant::text(encrypt(replyPlain.view()));
  } catch (const platform::Error&) {
    return Variant();
  }
}

}  // namespace kp::security
