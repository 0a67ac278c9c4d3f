// The bind handshake at chosen instants: the challenge's layout, negative
// counters, a second rolling over between clock readings, tampered replies and
// every kind of value handed to either side.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <span>
#include <string>

#include "platform/latebound.h"
#include "security/component_security.h"
#include "security/settings.h"
#include "support/fake_object.h"
#include "support/host/fixtures.h"

namespace kp::security {
namespace {

using platform::CallKind;
using platform::Text;
using platform::Variant;
using test::answer;
using test::makeFake;
using test::raise;

int64_t secondsFromReference(platform::DateTime t) {
  const auto ref = platform::makeDateTime(activeSettings()->referenceTime());
  return (t.micros - ref.micros) / 1'000'000;
}

// A client that reads the challenge in the clear before a real security object
// answers it.
struct RecordingClient {
  platform::Ref<test::FakeObject> fake = makeFake();
  SecurityRef answerer = platform::make<ComponentSecurity>();
  std::string challenge;
  RecordingClient() {
    fake->on("BindReply", [this](std::span<const Variant> args) {
      challenge = platform::toUtf8(answerer->decrypt(args[0].toText()));
      return answerer->bindReply(args[0]);
    });
  }
};

TEST(Handshake, BindsAtChosenInstantsWithTheChallengeLaidOutInFull) {
  struct Case {
    const char* name;
    platform::DateTime instant;
    int64_t stepMicros;  // how far each clock reading moves the clock on
  };
  const Case kCases[] = {
      {"an afternoon in March", test::at(2026, 3, 14, 14, 5, 7), 0},
      {"before the reference time: negative counter", test::at(2011, 7, 4, 9, 30, 0), 0},
      {"a second rolls over between readings", test::at(2026, 12, 31, 23, 59, 58), 999'999},
      {"midnight, new year", test::at(2027, 1, 1, 0, 0, 0), 0},
      {"far before the reference", test::at(1960, 2, 29, 12, 0, 59), 0},
  };
  const std::regex layout(R"(^(\d{12})(-?[1-9]\d*|0)\[\|\[12:\|:(\d+)\^\.\^(\d{5,9})$)");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FixtureClock clock(c.instant, c.stepMicros);
    platform::ScopedClock scope(clock);
    RecordingClient client;
    auto server = platform::make<ComponentSecurity>();
    server->setSecure(true);
    server->handleBindInit(Variant::object(client.fake));
    EXPECT_TRUE(server->verifyAccess(false));

    std::smatch m;
    ASSERT_TRUE(std::regex_match(client.challenge, m, layout)) << client.challenge;
    const std::string counter = m[2];
    EXPECT_EQ(std::stoul(m[3]), counter.size());
    if (c.stepMicros == 0) {
      EXPECT_EQ(m[1], platform::toUtf8(platform::stampText(c.instant)));
      EXPECT_EQ(std::stoll(counter), secondsFromReference(c.instant));
      // A whole number of days of 1 to 1200.
      const int64_t filler = std::stoll(m[4]);
      EXPECT_EQ(filler % 86'400, 0);
      EXPECT_GE(filler / 86'400, 1);
      EXPECT_LE(filler / 86'400, 1200);
    } else {
      // The two ends of the filler were read a second apart.
      EXPECT_EQ(std::stoll(m[4]) % 86'400, 1);
    }
    if (secondsFromReference(c.instant) < 0) {
      EXPECT_EQ(counter.front(), '-');
    }
  }
}

TEST(Handshake, CountsFromTheInstallationsOwnReferenceTime) {
  struct Case {
    const char* name;
    std::optional<platform::CivilTime> reference;
    int64_t counter;  // at 2024-09-17 06:41:23
  };
  const Case kCases[] = {
      {"none named: the default", std::nullopt, 148'718'483},
      {"twenty years before", platform::CivilTime{2004, 9, 17, 6, 41, 23}, 631'152'000},
      {"a second after", platform::CivilTime{2024, 9, 17, 6, 41, 24}, -1},
      {"the same instant", platform::CivilTime{2024, 9, 17, 6, 41, 23}, 0},
  };
  test::FixtureClock clock(test::at(2024, 9, 17, 6, 41, 23));
  platform::ScopedClock scope(clock);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SecuritySettings settings = *activeSettings();
    settings.handshake.reference_time = c.reference;
    const ScopedSettings scoped(&settings);
    RecordingClient client;
    auto server = platform::make<ComponentSecurity>();
    server->handleBindInit(Variant::object(client.fake));
    EXPECT_TRUE(server->isBound());
    const std::string counter = std::to_string(c.counter);
    EXPECT_EQ(client.challenge.substr(12, counter.size() + 3), counter + "[|[");
  }
}

TEST(Handshake, OnlyAReplyThatBeginsWithTheCounterBinds) {
  // The reply's plain text is built from the counter the client reads.
  struct Case {
    const char* name;
    std::function<Variant(const ComponentSecurity&, const std::string& counter)> reply;
    bool binds;
  };
  auto enc = [](const ComponentSecurity& s, const std::string& plain) {
    return Variant::text(s.encrypt(platform::fromUtf8(plain)));
  };
  const Case kCases[] = {
      {"counter and any characters", [&](auto& s, auto& k) { return enc(s, k + "xyz|;"); }, true},
      {"the counter alone", [&](auto& s, auto& k) { return enc(s, k); }, true},
      {"first character changed",
       [&](auto& s, auto& k) { return enc(s, "9" + k.substr(1) + "12345"); }, false},
      {"last character changed",
       [&](auto& s, auto& k) {
         std::string t = k;
         t.back() = t.back() == '0' ? '1' : '0';
         return enc(s, t + "12345");
       },
       false},
      {"the counter cut short", [&](auto& s, auto& k) { return enc(s, k.substr(0, k.size() - 1)); },
       false},
      {"the cipher text of the empty text", [&](auto& s, auto&) { return enc(s, ""); }, false},
      {"empty text", [](auto&, auto&) { return Variant::text(u""); }, false},
      {"empty variant", [](auto&, auto&) { return Variant(); }, false},
      {"Null", [](auto&, auto&) { return Variant::null(); }, false},
      {"undecipherable", [](auto&, auto&) { return Variant::text(u"A"); }, false},
      {"a number", [](auto&, auto&) { return Variant::fromLong(42); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto helper = platform::make<ComponentSecurity>();
    auto fake = makeFake();
    fake->on("BindReply", [&](std::span<const Variant> args) {
      const std::string plain = platform::toUtf8(helper->decrypt(args[0].toText()));
      const std::string counter = plain.substr(12, plain.find("[|[") - 12);
      return c.reply(*helper, counter);
    });
    auto server = platform::make<ComponentSecurity>();
    server->setSecure(true);
    server->handleBindInit(Variant::object(fake));
    EXPECT_EQ(server->isBound(), c.binds);
  }
}

TEST(Handshake, AnythingButAnAnsweringObjectLeavesTheServerUnboundAndRaisesNothing) {
  auto noReply = makeFake();
  auto raising = makeFake();
  raising->on("BindReply", raise(platform::kObjectErrorBase + 9));
  const Variant kValues[] = {
      Variant(),
      Variant::null(),
      Variant::missing(),
      Variant::boolean(true),
      Variant::integer(7),
      Variant::fromLong(-1),
      Variant::single(1.5f),
      Variant::fromDouble(2.5),
      Variant::date(45000.5),
      Variant::text(u"a text"),
      Variant::error(static_cast<int32_t>(0x80020004u)),
      Variant::object(nullptr),
      Variant::object(noReply),
      Variant::object(raising),
  };
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    SCOPED_TRACE(i);
    auto server = platform::make<ComponentSecurity>();
    server->setSecure(true);
    server->handleBindInit(Variant::object(platform::make<ComponentSecurity>()));
    ASSERT_TRUE(server->isBound());
    EXPECT_NO_THROW(server->handleBindInit(kValues[i]));
    EXPECT_FALSE(server->isBound()) << "a failed handshake locks a bound component again";
  }
}

TEST(Handshake, ANotSecuredComponentCanBeBoundToo) {
  auto server = platform::make<ComponentSecurity>();
  server->handleBindInit(Variant::object(platform::make<ComponentSecurity>()));
  EXPECT_TRUE(server->isBound());
  EXPECT_FALSE(server->secure());
}

TEST(BindReply, AnswersEveryKindOfValueWithoutRaising) {
  enum class Expect { Empty, CipherOfEmpty };
  struct Case {
    const char* name;
    Variant value;
    Expect expect;
  };
  auto sample = makeFake();
  sample->onDefault(answer(Variant::text(u"Sample")));
  const Case kCases[] = {
      {"Null", Variant::null(), Expect::Empty},
      {"missing", Variant::missing(), Expect::Empty},
      {"error value", Variant::error(5), Expect::Empty},
      {"Nothing", Variant::object(nullptr), Expect::Empty},
      {"object without a default member", Variant::object(makeFake()), Expect::Empty},
      {"empty", Variant(), Expect::CipherOfEmpty},
      {"a number", Variant::fromLong(12345), Expect::CipherOfEmpty},
      {"an object whose value is a text", Variant::object(sample), Expect::CipherOfEmpty},
      {"a text without the markers", Variant::text(u"no markers here"), Expect::CipherOfEmpty},
      {"one character", Variant::text(u"x"), Expect::CipherOfEmpty},
  };
  auto s = platform::make<ComponentSecurity>();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Variant r;
    ASSERT_NO_THROW(r = s->bindReply(c.value));
    if (c.expect == Expect::Empty) {
      EXPECT_TRUE(r.isEmpty());
    } else {
      ASSERT_TRUE(r.isText());
      EXPECT_EQ(s->decrypt(r.textValue()), u"");
    }
  }
}

TEST(BindReply, TakesTheCounterByTheHeaderAndEchoesIt) {
  struct Case {
    const char* plain;
    const char* echoed;  // the reply starts with this; nullptr: the empty reply
  };
  constexpr Case kCases[] = {
      {"122226140507-123[|[12:|:4^.^86400", "-123"},
      {"122226140507123456[|[12:|:6^.^86400", "123456"},
      {"12222614050712[|[12:|:9^.^1", "12[|[12:|"},  // a length past the counter is taken as read
      {"12222614050712[|[1e2:|:1^.^1", ""},          // a start past the end: an empty counter
      {"12222614050712[|[x:|:1^.^1", nullptr},       // not a number
      {"12222614050712[|[2147483647:|:1^.^1", nullptr},  // the start overflows a Long
      {"12222614050712[|[12:|:-1^.^1", nullptr},         // negative length
      {"12222614050712^.^1[|[12:|:1", nullptr},          // markers out of order
  };
  auto s = platform::make<ComponentSecurity>();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.plain);
    const Variant r = s->bindReply(Variant::text(s->encrypt(platform::fromUtf8(c.plain))));
    ASSERT_TRUE(r.isText());
    const std::string reply = platform::toUtf8(s->decrypt(r.textValue()));
    if (c.echoed == nullptr) {
      EXPECT_EQ(reply, "");
    } else {
      ASSERT_GE(reply.size(), std::string(c.echoed).size() + 5);
      EXPECT_EQ(reply.substr(0, std::string(c.echoed).size()), c.echoed);
      // The filler: a whole number of days, 1 to 3200.
      const int64_t filler = std::stoll(reply.substr(std::string(c.echoed).size()));
      EXPECT_EQ(filler % 86'400, 0);
      EXPECT_LE(filler / 86'400, 3200);
    }
  }
}

struct LengthCase {
  const char* stampLength;
  const char* counterLength;
  const char* echoed;  // nullptr: the step fails and the reply is empty
};

// Answers the plain text "122226140507" "98765" "[|[" stamp length ":|:" counter
// length "^.^1" for each case and checks what the reply echoes.
void expectEchoes(std::span<const LengthCase> cases) {
  auto s = platform::make<ComponentSecurity>();
  for (const LengthCase& c : cases) {
    const std::string plain =
        std::string("12222614050798765[|[") + c.stampLength + ":|:" + c.counterLength + "^.^1";
    SCOPED_TRACE(plain);
    const Variant r = s->bindReply(Variant::text(s->encrypt(platform::fromUtf8(plain))));
    ASSERT_TRUE(r.isText());
    const std::string reply = platform::toUtf8(s->decrypt(r.textValue()));
    if (c.echoed == nullptr) {
      EXPECT_EQ(reply, "");
    } else {
      const std::string echoed = c.echoed;
      ASSERT_GE(reply.size(), echoed.size() + 5);
      EXPECT_EQ(reply.substr(0, echoed.size()), echoed);
      EXPECT_EQ(std::stoll(reply.substr(echoed.size())) % 86'400, 0);  // then only the filler
    }
  }
}

// The counter starts at the stamp length read as a number, plus 1, and only that
// sum is taken to a whole number, halves to the even neighbour; so is the length.
TEST(BindReply, StartsTheCounterAtTheStampLengthPlusOneRounded) {
  // The plain text is "122226140507" "98765" "[|[" stamp length ":|:" counter
  // length "^.^1": position 12 is the stamp's last '7', 13 to 17 are "98765".
  constexpr LengthCase kCases[] = {
      {"12", "3", "987"},
      {"12.5", "3", "876"},            // 13.5 rounds to 14
      {"13.5", "3", "876"},            // 14.5 rounds to the even 14
      {"11.5", "3", "798"},            // 12.5 rounds to the even 12
      {"12.4", "3", "987"},            // 13.4 to 13
      {"12.6", "3", "876"},            // 13.6 to 14
      {"0.5", "3", "222"},             // 1.5 rounds to 2
      {"-0.5", "3", nullptr},          // 0.5 rounds to 0: a start below 1
      {"-0.4", "3", "122"},            // 0.6 rounds to 1
      {"12", "2.5", "98"},             // the length: 2.5 to the even 2
      {"12", "3.5", "9876"},           // 3.5 to the even 4
      {"2147483646", "3", ""},         // the largest Long: a start past the end
      {"2147483646.4", "3", ""},       // 2147483647.4 still fits a Long
      {"2147483646.5", "3", nullptr},  // 2147483647.5 rounds past the Long range
      {"2147483647", "3", nullptr},    // one past the largest Long
      {"1e300", "3", nullptr},         // huge
      {"-2147483649", "3", nullptr},   // fits a Long after adding 1, but below 1
      {"00000000000000000000000000000000000000000000000000012", "3", "987"},
  };
  expectEchoes(kCases);
}

// Lengths of plain digits, which the number reader takes on its short path, give
// what its general reading gives, as do their neighbours.
TEST(BindReply, ReadsLengthsOfDigitsAsTheNumberReaderDoes) {
  // As above: position 12 is the stamp's last '7', 13 to 17 are "98765".
  constexpr LengthCase kCases[] = {
      {"12", "3", "987"},
      {"012", "3", "987"},
      {"000000012", "3", "987"},   // nine digits
      {"0000000012", "3", "987"},  // ten: the general reader
      {"0", "3", "122"},
      {"11", "000000005", "79876"},
      {"11", "0000000005", "79876"},
      {"999999999", "3", ""},   // a start past the end
      {"1000000000", "3", ""},  // the same through the general reader
      {"12", "0", ""},
      {"16", "999999999", "5[|[16:|:999999999^.^1"},  // cut at the end
      {" 12", "3", "987"},
      {"+12", "3", "987"},
      {"12", "3 ", "987"},
      {"1 2", "3", nullptr},
      {"", "3", nullptr},
      {"12", "", nullptr},
  };
  expectEchoes(kCases);
}

TEST(BindReply, ReachableLateBoundByAnyCase) {
  auto s = platform::make<ComponentSecurity>();
  const Variant challenge = Variant::text(s->encrypt(u"122226140507-5[|[12:|:2^.^86400"));
  const Variant r =
      platform::call(platform::ObjectRef(s), u"bindreply", CallKind::Method, {challenge});
  EXPECT_EQ(s->decrypt(r.toText()).substr(0, 2), u"-5");
}

}  // namespace
}  // namespace kp::security
