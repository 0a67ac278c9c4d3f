// The platform services the logic leans on: the character set, decimal text,
// truncated remainder, the keyed collection, the clock, the generator and
// late-bound calls.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/latebound.h"
#include "platform/random.h"
#include "platform/text.h"
#include "support/fake_object.h"
#include "support/host/fixtures.h"

namespace kp::platform {
namespace {

TEST(CharacterSet, EveryCodeStandsForOneCharacterAndBack) {
  std::set<char16_t> seen;
  // Going from code to character and back must return the same code for all 256 codes, and the set
  // shows that no two codes share a character.
  for (int code = 0; code < 256; ++code) {
    const char16_t c = charOf(code);
    EXPECT_EQ(codeOf(c), code) << code;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 256u);
  struct Case {
    char16_t c;
    int code;
  };
  // U+20AC sits at 0x80, so codes are not simply the low byte of the character, while U+0081 keeps
  // its own number. Characters outside the set, such as U+0100, become '?', so codeOf cannot be
  // reversed for them.
  constexpr Case kCases[] = {{u'\u20AC', 0x80}, {u'\u0081', 0x81}, {u'\u0178', 0x9F},
                             {u'\u00FF', 0xFF}, {u'\u0100', '?'},  {u'\u4E2D', '?'}};
  for (const Case& c : kCases) EXPECT_EQ(codeOf(c.c), c.code) << int(c.c);
}

TEST(DecimalText, NoBlanksNoLeadingZerosMinusWhenNegative) {
  struct Case {
    int32_t v;
    const char16_t* text;
  };
  // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit in an int32_t, so negating
  // the value before writing digits would overflow.
  constexpr Case kCases[] = {{0, u"0"},
                             {7, u"7"},
                             {-1, u"-1"},
                             {1000000, u"1000000"},
                             {INT32_MAX, u"2147483647"},
                             {INT32_MIN, u"-2147483648"}};
  for (const Case& c : kCases) EXPECT_EQ(DecimalText(c.v).view(), c.text);
}

TEST(Arithmetic, TruncatedRemainderTakesTheDividendsSign) {
  // The quotient is cut toward zero: -7 / 3 gives -2, leaving -1, and 7 / -3 gives -2, leaving 1.
  EXPECT_EQ(truncMod(7, 3), 1);
  EXPECT_EQ(truncMod(-7, 3), -1);
  EXPECT_EQ(truncMod(7, -3), 1);
  // The operand is widened to 64 bits before 1 is added; in 32 bits the sum would overflow before
  // the check could see it. Below, -32769 is one under the 16-bit range.
  EXPECT_THROW(checkedLong(int64_t{INT32_MAX} + 1), Error);
  EXPECT_THROW(checkedInteger(-32769), Error);
}

TEST(Clock, CivilFieldsStampsAndDifferences) {
  struct Case {
    CivilTime t;
    const char16_t* stamp;
  };
  // A stamp is month, day, two-digit year, hour, minute and second, two digits each: 14 March 2026
  // at 14:05:07 gives 03 14 26 14 05 07. The other rows cover a leap day, a time before 1970 and
  // leading zeros.
  constexpr Case kCases[] = {{{2026, 3, 14, 14, 5, 7}, u"031426140507"},
                             {{2000, 2, 29, 0, 0, 0}, u"022900000000"},
                             {{1969, 12, 31, 23, 59, 59}, u"123169235959"},
                             {{2099, 1, 1, 9, 8, 7}, u"010199090807"}};
  for (const Case& c : kCases) {
    const DateTime d = makeDateTime(c.t);
    const CivilTime back = civil(d);
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.second, c.t.second);
    EXPECT_EQ(stampText(d), c.stamp);
  }
  const DateTime a = test::at(2024, 2, 28, 12, 0, 0);
  // 2024 is a leap year, so two days after 28 February is 1 March, and the distance is still
  // 172800 seconds.
  EXPECT_EQ(secondsBetween(a, addDays(a, 2)), 2 * 86400);
  EXPECT_EQ(civil(addDays(a, 1)).day, 29);
  // The result is the second argument minus the first, so swapping them turns the sign.
  EXPECT_EQ(secondsBetween(addDays(a, 1), a), -86400);
  // Parts of a second are not seconds: 0.9 s apart within one second is 0.
  EXPECT_EQ(secondsBetween(DateTime{a.micros + 100}, DateTime{a.micros + 900'000}), 0);
  // These dates are 36524 days apart, which is 3155673600 seconds and past the signed 32-bit limit
  // of 2147483647, so an error is raised instead of a wrapped number.
  EXPECT_THROW(secondsBetween(test::at(1900, 1, 1, 0, 0, 0), test::at(2000, 1, 1, 0, 0, 0)), Error);
}

TEST(Clock, AScopedClockStandsWhereTheTestPutsIt) {
  test::FixtureClock fixture(test::at(2030, 5, 6, 7, 8, 9));
  {
    ScopedClock scope(fixture);
    EXPECT_EQ(clock().now(), test::at(2030, 5, 6, 7, 8, 9));
  }
  // The override ends with the inner block. Comparing addresses shows that the fixture itself is
  // no longer installed, whatever time either clock reads.
  EXPECT_NE(&clock(), &fixture);
}

TEST(Random, ReseedingRepeatsTheSequenceAndDrawsLieInTheUnitRange) {
  randomize(427);
  const float a = rnd();
  const float b = rnd();
  randomize(427);
  EXPECT_EQ(rnd(), a);
  EXPECT_EQ(rnd(), b);
  randomize(428);
  EXPECT_NE(rnd(), a);
  for (int i = 0; i < 100000; ++i) {
    const float r = rnd();
    // Asserted so that a bad generator stops at its first bad draw. Zero is allowed and one is
    // not.
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
  }
}

TEST(Random, AFilledRunHoldsTheDrawsOfAsManyCallsInTurn) {
  randomize(427);
  std::vector<float> one;
  for (int i = 0; i < 70; ++i) one.push_back(rnd());
  const float after = rnd();
  randomize(427);
  std::vector<float> filled(70);
  // The 70 draws are filled as 30 and then 40, so the sequence must carry on across the seam
  // between two fills exactly as single calls do.
  rndFill({filled.data(), 30});
  rndFill({filled.data() + 30, 40});
  EXPECT_EQ(filled, one);
  EXPECT_EQ(rnd(), after);  // the generator moved on by every draw filled
  // A script gives its draws to a run as it does to single calls.
  const ScriptedDraws script({0.25f, 0.5f});
  // Three draws are asked of a script of two: the draw past the end is 0.0, and taken() counts it
  // as well.
  std::vector<float> scripted(3);
  rndFill(scripted);
  EXPECT_EQ(scripted, (std::vector<float>{0.25f, 0.5f, 0.0f}));
  EXPECT_EQ(script.taken(), 3u);
}

TEST(LateBound, MissingMembersCalleeErrorsAndNothing) {
  auto fake = test::makeFake();
  fake->on("CheckOut", test::answer(Variant::fromLong(1)))
      .on("Fails", [](std::span<const Variant>) -> Variant {
        // The number, source and description are all distinctive, so the checks below show that
        // call() passes the callee's error on unchanged.
        throw Error(kObjectErrorBase + 42, u"Callee.Source", u"callee description");
      });
  const ObjectRef o(fake);
  EXPECT_EQ(call(o, u"checkout", CallKind::Method).toLong(), 1);
  try {
    call(o, u"NoSuchMember", CallKind::Method);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 438);
  }
  try {
    call(o, u"Fails", CallKind::Method);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kObjectErrorBase + 42);
    EXPECT_EQ(e.source(), u"Callee.Source");
    EXPECT_EQ(e.description(), u"callee description");
  }
  try {
    // An empty reference fails with its own error number, distinct from the 438 of a live object
    // that lacks the member.
    call(ObjectRef(), u"Anything", CallKind::Method);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kObjectVariableNotSet);
  }
}

}  // namespace
}  // namespace kp::platform
