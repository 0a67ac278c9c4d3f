// Variant conversions as automation does them: a coercion matrix of value kinds
// against target types, each cell a value or the platform error number.
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <variant>

#include "platform/error.h"
#include "platform/numbers.h"
#include "support/fake_object.h"

namespace kp::platform {
namespace {

// One source value and what each of three conversions must do with it. The alternative held
// decides the check, so a Long result has to be written as int64_t{0}: a bare 0 is an int and
// would be read as error number 0.
struct Row {
  const char* name;
  Variant value;
  std::variant<int32_t, int64_t> toLong;  // int32_t: raised error number; int64_t: the value
  std::variant<int32_t, bool> toBoolean;
  std::variant<int32_t, const char16_t*> toText;
};

// These are typed int32_t so that, placed in a Row, they select the error alternative.
constexpr int32_t kErr6 = errc::kOverflow;
constexpr int32_t kErr13 = errc::kTypeMismatch;
constexpr int32_t kErr94 = errc::kInvalidUseOfNull;

TEST(Variant, CoercionMatrix) {
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and the text 12.5 gives 12.
  // 2147483647.5 rounds to 2147483648 and so overflows as a Long, yet it is still true as a
  // Boolean, which needs only a nonzero value. An empty Variant is 0, but empty text is a type
  // mismatch, and the word True converts to a Boolean and not to a Long.
  const Row kRows[] = {
      {"empty", Variant(), int64_t{0}, false, u""},
      {"null", Variant::null(), kErr94, kErr94, kErr94},
      {"missing", Variant::missing(), kErr13, kErr13, kErr13},
      {"error value", Variant::error(448), kErr13, kErr13, kErr13},
      {"true", Variant::boolean(true), int64_t{-1}, true, u"True"},
      {"false", Variant::boolean(false), int64_t{0}, false, u"False"},
      {"integer", Variant::integer(-7), int64_t{-7}, true, u"-7"},
      {"long max", Variant::fromLong(INT32_MAX), int64_t{INT32_MAX}, true, u"2147483647"},
      {"2.5 rounds to even", Variant::fromDouble(2.5), int64_t{2}, true, u"2.5"},
      {"3.5 rounds to even", Variant::fromDouble(3.5), int64_t{4}, true, u"3.5"},
      {"-2.5 rounds to even", Variant::fromDouble(-2.5), int64_t{-2}, true, u"-2.5"},
      {"2.51 rounds up", Variant::single(2.51f), int64_t{3}, true, u"2.51"},
      {"past the Long range", Variant::fromDouble(2147483647.5), kErr6, true, u"2147483647.5"},
      {"NaN", Variant::fromDouble(std::nan("")), kErr6, true, u"NAN"},
      {"decimal text", Variant::text(u" 42 "), int64_t{42}, true, u" 42 "},
      {"text 12.5", Variant::text(u"12.5"), int64_t{12}, true, u"12.5"},
      {"text with exponent", Variant::text(u"1e3"), int64_t{1000}, true, u"1e3"},
      {"text not a number", Variant::text(u"12a"), kErr13, kErr13, u"12a"},
      {"empty text", Variant::text(u""), kErr13, kErr13, u""},
      {"double sign", Variant::text(u"+-1"), kErr13, kErr13, u"+-1"},
      {"negative text", Variant::text(u"-3"), int64_t{-3}, true, u"-3"},
      {"text with a plus", Variant::text(u"+3"), int64_t{3}, true, u"+3"},
      {"a sign alone", Variant::text(u"-"), kErr13, kErr13, u"-"},
      {"infinity is no number", Variant::text(u"inf"), kErr13, kErr13, u"inf"},
      {"text True", Variant::text(u"tRUE"), kErr13, true, u"tRUE"},
      {"text past the Long range", Variant::text(u"3000000000"), kErr6, true, u"3000000000"},
      {"Nothing", Variant::object(nullptr), errc::kObjectVariableNotSet,
       errc::kObjectVariableNotSet, errc::kObjectVariableNotSet},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    // Runs one conversion. If the int32_t alternative is held, the conversion must throw an Error
    // with that number; otherwise its result must equal the value.
    auto check = [](auto f, const auto& expected) {
      if (std::holds_alternative<int32_t>(expected)) {
        try {
          f();
          ADD_FAILURE() << "expected error " << std::get<int32_t>(expected);
        } catch (const Error& e) {
          EXPECT_EQ(e.number(), std::get<int32_t>(expected));
        }
      } else {
        // Taken by position because the value type differs between calls: int64_t, bool or Text.
        EXPECT_EQ(f(), std::get<1>(expected));
      }
    };
    check([&] { return static_cast<int64_t>(r.value.toLong()); }, r.toLong);
    check([&] { return r.value.toBoolean(); }, r.toBoolean);
    // The expected text is turned from a pointer into a Text first, so that characters are
    // compared and not addresses. An error number passes through unchanged, which keeps the same
    // two-way choice for check.
    check([&] { return r.value.toText(); },
          std::visit(
              [](auto v) -> std::variant<int32_t, Text> {
                if constexpr (std::is_same_v<decltype(v), int32_t>) {
                  return v;
                } else {
                  return Text(v);
                }
              },
              r.toText));
  }
}

// Decimal text is a number whatever its length: zeros, digits past a double's
// precision and long exponents only change the value they stand for.
TEST(Variant, LongDecimalTextIsStillANumber) {
  const std::string zeros(70, '0');
  // Long enough to defeat any fixed buffer of modest size, and matched below by exponents of
  // 200001 that bring the value back into range.
  const std::string many(200'000, '0');
  const std::string thirds(2'000, '3');
  struct Case {
    std::string name;
    std::string text;
    // The successful alternative is a double here, so values are written 12.0 and never 12, which
    // would select the error alternative.
    std::variant<int32_t, double> value;  // int32_t: raised error number
  };
  // 9007199254740993 is 2^53 + 1, halfway between the doubles ending in 992 and 994, and the tie
  // goes to 992. One nonzero digit, even 200000 places further on, puts the value above the tie
  // and must give 994, so no digit may be dropped unseen. A nonzero value too small for a double
  // raises the overflow error instead of becoming 0, while a zero stays 0 under a huge exponent.
  const Case kCases[] = {
      {"plain digits", "12", 12.0},
      {"a lone zero", "0", 0.0},
      {"fifteen digits, the most the short path takes", "999999999999999", 999999999999999.0},
      {"fifteen with leading zeros", "000000000000012", 12.0},
      {"sixteen digits, a tie: to even", "9007199254740993", 9007199254740992.0},
      {"70 zeros then 12", zeros + "12", 12.0},
      {"blanks, a sign and 70 zeros", "  -" + zeros + "12.5\t", -12.5},
      {"a long run of leading zeros", many + "7", 7.0},
      {"zeros after the point", "0." + many + "1e200001", 1.0},
      {"a long fraction of thirds", "0." + thirds, 1.0 / 3.0},
      {"a long exponent with leading zeros", "5e" + zeros + "3", 5000.0},
      {"only zeros, long", many, 0.0},
      {"2^53 + 1 is a tie: to even", "9007199254740993." + many, 9007199254740992.0},
      {"a digit far past the tie breaks it upward", "9007199254740993." + many + "1",
       9007199254740994.0},
      {"a digit far past the tie in the integer part", "9007199254740993" + many + "1e-200001",
       9007199254740994.0},
      {"more digits than a double holds", "1" + many, kErr6},
      {"a long fraction that underflows", "0." + many + "1", kErr6},
      {"a long exponent that overflows", "1e" + std::string(40, '9'), kErr6},
      {"a long exponent that underflows", "1e-" + std::string(40, '9'), kErr6},
      {"zero with a huge exponent", "0e" + std::string(40, '9'), 0.0},
      {"a long text with a letter at its end", zeros + "12x", kErr13},
      {"a long text with a blank inside", zeros + " 12", kErr13},
      {"a long text with a second point", zeros + "1.2.3", kErr13},
      {"an exponent without digits", zeros + "1e", kErr13},
      {"an exponent with a sign only", zeros + "1e+", kErr13},
      {"a point alone", ".", kErr13},
      {"a point and an exponent", ".e1", kErr13},
      {"two signs", "-+" + zeros, kErr13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool raises = std::holds_alternative<int32_t>(c.value);
    try {
      const double got = parseNumber(fromUtf8(c.text));
      if (raises) {
        ADD_FAILURE() << "no error but " << got;
      } else {
        // Compared exactly, with no tolerance, because the rows test rounding to the last bit.
        EXPECT_EQ(got, std::get<double>(c.value));
      }
    } catch (const Error& e) {
      if (raises) {
        EXPECT_EQ(e.number(), std::get<int32_t>(c.value));
      } else {
        // An error where a value was expected is reported here with its number, so the loop goes
        // on to the remaining rows.
        ADD_FAILURE() << "error " << e.number();
      }
    }
  }
  // The same 72 characters must also convert when they reach the parser through a Variant.
  EXPECT_EQ(Variant::text(fromUtf8(zeros + "12")).toLong(), 12);
}

TEST(Variant, IntegerOverflowRaisesTheOverflowError) {
  struct Case {
    Variant v;
    bool overflows;
  };
  // Rounding comes before the range check. 32767.5 ties to the even 32768, one past the 16-bit
  // limit, and overflows; -32768.5 ties to -32768, the lowest value allowed, and passes.
  const Case kCases[] = {
      {Variant::fromLong(32767), false},    {Variant::fromLong(32768), true},
      {Variant::fromLong(-32768), false},   {Variant::fromLong(-32769), true},
      {Variant::fromDouble(32767.5), true}, {Variant::fromDouble(-32768.5), false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(toUtf8(c.v.toText()));
    if (c.overflows) {
      EXPECT_THROW(
          {
            try {
              c.v.toInteger();
            } catch (const Error& e) {
              EXPECT_EQ(e.number(), errc::kOverflow);
              // Thrown again so that the enclosing EXPECT_THROW still sees it; the handler is
              // there only to check the number on the way.
              throw;
            }
          },
          Error);
    } else {
      EXPECT_NO_THROW(c.v.toInteger());
    }
  }
}

TEST(Variant, MissingIsNotAnObjectAndNothingIs) {
  // A missing argument is no object at all, so toObject() raises kObjectRequired. Nothing is of
  // the object kind even though it refers to none.
  EXPECT_FALSE(Variant::missing().isObject());
  EXPECT_TRUE(Variant::object(nullptr).isObject());
  try {
    Variant::missing().toObject();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kObjectRequired);
  }
}

TEST(Variant, AnObjectWithoutADefaultMemberHasNoValue) {
  auto fake = test::makeFake();
  fake->on("Name", test::answer(Variant::text(u"17")));  // dispatch id 1, not the default
  try {
    // Text of an object comes from its default member. This one has only an ordinary member, and
    // its value 17 must not be used in place of the default.
    Variant::object(fake).toText();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kMemberNotFound);
  }
}

TEST(Variant, TheBooleanTrueIsMinusOne) {
  EXPECT_EQ(Variant::boolean(true).toLong(), -1);
  EXPECT_EQ(Variant::boolean(false).toLong(), 0);
}

// Number text is the same in every locale: a library runs in whatever locale its
// caller set, and text such as "2,5" would read back as a type mismatch.
class InCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null locale argument only asks for the current setting. The answer is copied into a string
    // because later setlocale calls may overwrite the storage it points to.
    previous_ = std::setlocale(LC_ALL, nullptr);
    // A fatal failure here skips the test body, but TearDown still runs, which is why the previous
    // locale is saved first.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh makes it";
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  }
  // The locale belongs to the whole process, so leaving it changed would affect the tests that run
  // afterwards.
  void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

 private:
  std::string previous_;
};

TEST_F(InCommaLocale, NumberTextIsTheCLocalesAndReadsBack) {
  // The values reach both forms of the format: 2.5 stays plain, 1e20 becomes 1E+20, and
  // 123456789012345678 is cut to 15 digits as 1.23456789012346E+17. Negative zero keeps its sign.
  const double kValues[] = {2.5,
                            -2.5,
                            0.1,
                            1e20,
                            1.5e-7,
                            123456789012345678.0,
                            1.0 / 3,
                            -0.0,
                            1e-300,
                            32767.5,
                            std::numeric_limits<double>::infinity()};
  for (const double d : kValues) {
    // The text has to be made while the comma locale is still in force, before the switch below;
    // otherwise the test would prove nothing.
    const Text text = Variant::fromDouble(d).toText();
    // What "%.15G" writes in the C locale, which the text must equal.
    std::setlocale(LC_NUMERIC, "C");
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.15G", d);
    // Switched back before the text is read again and before the next value, so that both the
    // parsing and the next conversion meet the comma locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    SCOPED_TRACE(expected);
    EXPECT_EQ(toUtf8(text), expected);
    // Infinity is left out because its text is not accepted as a number.
    if (std::isfinite(d)) {
      // Fifteen digits do not always restore the same double, so a relative error of 1e-14 is
      // allowed. For zero the tolerance is zero too, and the match must be exact.
      EXPECT_NEAR(Variant::text(text).toDouble(), d, std::fabs(d) * 1e-14);
    }
  }
  // A Single needs fewer digits than a Double: 2.51f widened to a double is about 2.50999999046,
  // which 15 digits would show.
  EXPECT_EQ(toUtf8(Variant::single(2.51f).toText()), "2.51");
}

}  // namespace
}  // namespace kp::platform
