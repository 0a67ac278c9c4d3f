// VARIANT to core values and back: what script and C++ clients pass arrives as the
// core kind it stands for, and every core value goes out and comes back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fakes.h"
#include "platform/com/bstr.h"
#include "platform/com/foreign_object.h"
#include "platform/com/values.h"

namespace kp::platform::com {
namespace {

using test::FakeDispatch;

// The pointees of the by-reference cases: a script passes its variables this way.
VARIANT g_inner;
// These live outside the tests because the table's lambdas capture nothing, as function pointers
// require, and because the references they store must still lead somewhere after make has
// returned.
VARIANT g_outer;
int32_t g_long = 0;
// Allocated by the first case that needs it and kept for the whole run, since a by-reference
// variant does not own what it points to.
BSTR g_text = nullptr;

// One incoming VARIANT and what must become of it. Either expected is set and error stays 0
// unused, or expected is null and error is the number every typed read must raise.
struct InCase {
  const char* name;
  void (*make)(VARIANT&);  // fills a VARIANT, which the test clears
  Variant (*expected)();   // null for a value the core cannot hold
  int32_t error;           // what reading such a value as a declared type raises
};

constexpr InCase kIncoming[] = {
    {"empty", [](VARIANT& v) { v.vt = VT_EMPTY; }, [] { return Variant(); }, 0},
    {"null", [](VARIANT& v) { v.vt = VT_NULL; }, [] { return Variant::null(); }, 0},
    {"I2",
     [](VARIANT& v) {
       v.vt = VT_I2;
       v.iVal = -7;
     },
     [] { return Variant::integer(-7); }, 0},
    {"I4",
     [](VARIANT& v) {
       v.vt = VT_I4;
       // The lowest Long, to show that the whole range passes through.
       v.lVal = INT32_MIN;
     },
     [] { return Variant::fromLong(INT32_MIN); }, 0},
    {"R4",
     [](VARIANT& v) {
       v.vt = VT_R4;
       v.fltVal = 0.5f;
     },
     [] { return Variant::single(0.5f); }, 0},
    {"R8",
     [](VARIANT& v) {
       v.vt = VT_R8;
       v.dblVal = -2.25;
     },
     [] { return Variant::fromDouble(-2.25); }, 0},
    {"date",
     [](VARIANT& v) {
       v.vt = VT_DATE;
       // Days with the time of day as a fraction: .5 is noon, and it must not be lost.
       v.date = 45000.5;
     },
     [] { return Variant::date(45000.5); }, 0},
    {"true",
     [](VARIANT& v) {
       v.vt = VT_BOOL;
       v.boolVal = VARIANT_TRUE;
     },
     [] { return Variant::boolean(true); }, 0},
    {"a nonzero Boolean other than -1 is true",
     [](VARIANT& v) {
       v.vt = VT_BOOL;
       // VARIANT_TRUE is -1, yet some clients pass 1. The reader must test for nonzero, not
       // compare with VARIANT_TRUE.
       v.boolVal = 1;
     },
     [] { return Variant::boolean(true); }, 0},
    {"false",
     [](VARIANT& v) {
       v.vt = VT_BOOL;
       v.boolVal = VARIANT_FALSE;
     },
     [] { return Variant::boolean(false); }, 0},
    {"string with embedded NULs",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       // The length is given explicitly; SysAllocString would stop at the NUL and make a string of
       // one character.
       v.bstrVal = SysAllocStringLen(L"a\0b", 3);
     },
     [] { return Variant::text(Text(u"a\0b", 3)); }, 0},
    {"null BSTR is the empty string",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       v.bstrVal = nullptr;
     },
     [] { return Variant::text(Text()); }, 0},
    {"missing-argument marker",
     [](VARIANT& v) {
       v.vt = VT_ERROR;
       // This one code is how automation passes an omitted optional argument. It has to stay apart
       // from other VT_ERROR values, such as the next case.
       v.scode = DISP_E_PARAMNOTFOUND;
     },
     [] { return Variant::missing(); }, 0},
    {"other error value",
     [](VARIANT& v) {
       v.vt = VT_ERROR;
       v.scode = E_FAIL;
     },
     [] { return Variant::error(static_cast<int32_t>(E_FAIL)); }, 0},
    {"UI1 as Integer",
     [](VARIANT& v) {
       v.vt = VT_UI1;
       // Above 127, so a reader that took the byte as signed would give -56.
       v.bVal = 200;
     },
     [] { return Variant::integer(200); }, 0},
    {"I1 as Integer",
     [](VARIANT& v) {
       v.vt = VT_I1;
       v.cVal = -5;
     },
     [] { return Variant::integer(-5); }, 0},
    {"UI2 as Long",
     [](VARIANT& v) {
       v.vt = VT_UI2;
       // Above 32767, the most an Integer holds, so the value must widen to a Long; read as a
       // signed 16-bit number it would be -5536.
       v.uiVal = 60000;
     },
     [] { return Variant::fromLong(60000); }, 0},
    {"INT as Long",
     [](VARIANT& v) {
       v.vt = VT_INT;
       v.intVal = -123456;
     },
     [] { return Variant::fromLong(-123456); }, 0},
    {"UI4 beyond a Long as Double",
     [](VARIANT& v) {
       v.vt = VT_UI4;
       // Above 2147483647, the most a Long holds. Squeezed into one it would become -294967296, so
       // it has to arrive as a Double.
       v.ulVal = 4000000000u;
     },
     [] { return Variant::fromDouble(4000000000.0); }, 0},
    {"I8 as Double",
     [](VARIANT& v) {
       v.vt = VT_I8;
       // Minus 2 to the 40th, or -1099511627776: far outside a Long, and exact in a Double, which
       // holds whole numbers up to 2 to the 53rd.
       v.llVal = -(int64_t{1} << 40);
     },
     [] { return Variant::fromDouble(-1099511627776.0); }, 0},
    {"currency as Double",
     [](VARIANT& v) {
       v.vt = VT_CY;
       v.cyVal.int64 = 15000;  // 1.5 in units of 1/10000
     },
     [] { return Variant::fromDouble(1.5); }, 0},
    {"by reference: Long",
     [](VARIANT& v) {
       g_long = 77;
       v.vt = VT_BYREF | VT_I4;
       // LONG and int32_t are distinct types of the same size here, hence the cast.
       v.plVal = reinterpret_cast<LONG*>(&g_long);
     },
     [] { return Variant::fromLong(77); }, 0},
    {"by reference: string",
     [](VARIANT& v) {
       if (g_text == nullptr) g_text = SysAllocString(L"byref");
       v.vt = VT_BYREF | VT_BSTR;
       v.pbstrVal = &g_text;
     },
     [] { return Variant::text(u"byref"); }, 0},
    {"by reference: a variant holding an Integer",
     [](VARIANT& v) {
       g_inner.vt = VT_I2;
       g_inner.iVal = 12;
       v.vt = VT_BYREF | VT_VARIANT;
       v.pvarVal = &g_inner;
     },
     [] { return Variant::integer(12); }, 0},
    {"by reference to a variant that refers to a Long",
     [](VARIANT& v) {
       g_long = 78;
       // Two steps, but only the first leads to a variant: v refers to g_inner, which refers to a
       // plain Long. That is still accepted and yields 78.
       g_inner.vt = VT_BYREF | VT_I4;
       g_inner.plVal = reinterpret_cast<LONG*>(&g_long);
       v.vt = VT_BYREF | VT_VARIANT;
       v.pvarVal = &g_inner;
     },
     [] { return Variant::fromLong(78); }, 0},
    {"by reference: a decimal",
     [](VARIANT& v) {
       // Static, because v keeps its address after the lambda has returned.
       static DECIMAL d{};
       d.Lo64 = 25;
       // A decimal is its whole number divided by ten to the scale: 25 / 10 = 2.5.
       d.scale = 1;
       v.vt = VT_BYREF | VT_DECIMAL;
       v.pdecVal = &d;
     },
     [] { return Variant::fromDouble(2.5); }, 0},
    {"by reference twice: a variant referring to a variant is not an automation value",
     [](VARIANT& v) {
       g_inner.vt = VT_R8;
       g_inner.dblVal = 3.5;
       g_outer.vt = VT_BYREF | VT_VARIANT;
       // Differs from the accepted case above in that the variant referred to is itself a
       // reference to a variant. The reader must stop there and not go on to the 3.5.
       g_outer.pvarVal = &g_inner;
       v.vt = VT_BYREF | VT_VARIANT;
       v.pvarVal = &g_outer;
     },
     nullptr, errc::kTypeMismatch},
    {"a null reference",
     [](VARIANT& v) {
       v.vt = VT_BYREF | VT_I4;
       v.plVal = nullptr;
     },
     nullptr, errc::kTypeMismatch},
    {"a null reference to a variant",
     [](VARIANT& v) {
       v.vt = VT_BYREF | VT_VARIANT;
       v.pvarVal = nullptr;
     },
     nullptr, errc::kTypeMismatch},
    {"a reference to Empty",
     [](VARIANT& v) {
       static LONG nothing = 0;
       v.vt = VT_BYREF | VT_EMPTY;
       // The pointer is a valid one, so the refusal must come from the kind and not from a null
       // address.
       v.byref = &nothing;
     },
     nullptr, errc::kTypeMismatch},
    {"a variant not by reference", [](VARIANT& v) { v.vt = VT_VARIANT; }, nullptr,
     errc::kTypeMismatch},
    {"a decimal of a scale beyond 28",
     [](VARIANT& v) {
       v.decVal = DECIMAL{};
       v.decVal.scale = 40;
       v.decVal.Lo64 = 1;
       // Set last, because decVal shares its memory with the whole VARIANT, including vt;
       // assigning the decimal afterwards would wipe out the kind.
       v.vt = VT_DECIMAL;
     },
     nullptr, errc::kTypeMismatch},
    {"null IDispatch is Nothing",
     [](VARIANT& v) {
       v.vt = VT_DISPATCH;
       // An object value that refers to nothing, which is not the same as Empty or as a type
       // mismatch.
       v.pdispVal = nullptr;
     },
     [] { return Variant::object(ObjectRef()); }, 0},
    {"null IUnknown is Nothing",
     [](VARIANT& v) {
       v.vt = VT_UNKNOWN;
       v.punkVal = nullptr;
     },
     [] { return Variant::object(ObjectRef()); }, 0},
    {"array",
     [](VARIANT& v) {
       v.vt = VT_ARRAY | VT_I4;
       v.parray = SafeArrayCreateVector(VT_I4, 0, 3);
     },
     nullptr, errc::kTypeMismatch},
    {"array by reference",
     [](VARIANT& v) {
       // Made once and kept for the run, as the variant only refers to it and the test does not
       // clear such values.
       static SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
       v.vt = VT_BYREF | VT_ARRAY | VT_I4;
       v.pparray = &array;
     },
     nullptr, errc::kTypeMismatch},
    {"record",
     [](VARIANT& v) {
       v.vt = VT_RECORD;
       v.pvRecord = nullptr;
       v.pRecInfo = nullptr;
     },
     nullptr, errc::kTypeMismatch},
    {"a kind with no value", [](VARIANT& v) { v.vt = VT_VOID; }, nullptr, errc::kTypeMismatch},
};

TEST(FromVariant, EachKindArrivesAsTheCoreKindItStandsFor) {
  for (const InCase& c : kIncoming) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    c.make(v);
    // A null function marks the values that the core cannot hold; they take the other branch.
    if (c.expected != nullptr) {
      EXPECT_EQ(fromVariant(v), c.expected());
    } else {
      // Accepted where a Variant is declared, as a value that is not an object.
      const Variant value = fromVariant(v);
      // Reading the VARIANT must not raise. The value is carried along and the error comes only
      // when it is asked for as a Long or a String.
      EXPECT_FALSE(value.isObject());
      EXPECT_FALSE(value.isMissing());
      // The plus turns each lambda into a function pointer. Both then have the same type, which
      // the braced list needs.
      for (const auto& read : {+[](const Variant& x) { (void)x.toLong(); },
                               +[](const Variant& x) { (void)x.toText(); }}) {
        try {
          read(value);
          ADD_FAILURE() << "read as a value";
        } catch (const Error& e) {
          EXPECT_EQ(e.number(), c.error);
        }
      }
    }
    // References own nothing, and the bare VT_VARIANT and the record without its record
    // information are not values that could be cleared. The others may hold a string or an array,
    // which is freed here.
    if (v.vt != VT_RECORD && v.vt != VT_VARIANT && (v.vt & VT_BYREF) == 0) VariantClear(&v);
  }
}

// A reference that leads back to itself, or down a chain far deeper than any
// client makes, is read one level only: the process must survive it.
TEST(FromVariant, AReferenceToItselfOrADeepChainIsNotAnObject) {
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_BYREF | VT_VARIANT;
  self.pvarVal = &self;
  // Sized once and never grown, so the pointers from one element to the next stay valid.
  std::vector<VARIANT> chain(100000);
  // Stops one short of the end, for the last element has no successor and gets a plain value
  // instead.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].vt = VT_BYREF | VT_VARIANT;
    chain[i].pvarVal = &chain[i + 1];
  }
  chain.back().vt = VT_I4;
  // A reader that followed the chain to its end would find 5, and toLong would succeed where an
  // error is expected. One that recursed could run out of stack, and on the variant that refers to
  // itself it would never finish.
  chain.back().lVal = 5;
  for (const VARIANT* v : {&self, &chain.front()}) {
    const Variant value = fromVariant(*v);
    EXPECT_FALSE(value.isObject());
    try {
      value.toLong();
      ADD_FAILURE() << "read as a Long";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kTypeMismatch);
    }
  }
}

// A Long argument as script clients pass it.
struct LongCase {
  const char* name;
  void (*make)(VARIANT&);
  int32_t expected;
};

constexpr LongCase kLongs[] = {
    {"Integer",
     [](VARIANT& v) {
       v.vt = VT_I2;
       v.iVal = 5;
     },
     5},
    {"Double, halves to even",
     [](VARIANT& v) {
       v.vt = VT_R8;
       // Halfway between 2 and 3, and 2 is even; rounding halves up would give 3.
       v.dblVal = 2.5;
     },
     2},
    {"decimal text",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       // Belongs to v and is freed by the VariantClear at the end of the loop.
       v.bstrVal = SysAllocString(L"42");
     },
     42},
    {"by reference to a variant holding a Double",
     [](VARIANT& v) {
       g_inner.vt = VT_R8;
       // Goes up to 4, the even neighbour. Together with 2.5 going down to 2, this rules out both
       // cutting off the fraction and always rounding up.
       g_inner.dblVal = 3.5;
       v.vt = VT_BYREF | VT_VARIANT;
       v.pvarVal = &g_inner;
     },
     4},
};

TEST(FromVariant, ALongArrivesInWhateverFormTheClientHasIt) {
  for (const LongCase& c : kLongs) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    c.make(v);
    EXPECT_EQ(fromVariant(v).toLong(), c.expected);
    // For the by-reference case this only resets v; g_inner is left as it is.
    VariantClear(&v);
  }
}

// A core value and the kind of VARIANT it must become.
struct OutCase {
  const char* name;
  Variant (*value)();
  VARTYPE vt;
};

constexpr OutCase kOutgoing[] = {
    {"empty", [] { return Variant(); }, VT_EMPTY},
    {"null", [] { return Variant::null(); }, VT_NULL},
    {"missing", [] { return Variant::missing(); }, VT_ERROR},
    {"true", [] { return Variant::boolean(true); }, VT_BOOL},
    {"false", [] { return Variant::boolean(false); }, VT_BOOL},
    {"Integer", [] { return Variant::integer(INT16_MIN); }, VT_I2},
    {"Long", [] { return Variant::fromLong(INT32_MAX); }, VT_I4},
    {"Single", [] { return Variant::single(1.25f); }, VT_R4},
    {"Double", [] { return Variant::fromDouble(1e300); }, VT_R8},
    {"Date", [] { return Variant::date(2.75); }, VT_DATE},
    {"String with NULs", [] { return Variant::text(Text(u"\0x\0", 3)); }, VT_BSTR},
    {"empty String", [] { return Variant::text(Text()); }, VT_BSTR},
    {"Error", [] { return Variant::error(static_cast<int32_t>(0x80042CEDu)); }, VT_ERROR},
    {"Nothing", [] { return Variant::object(ObjectRef()); }, VT_DISPATCH},
};

TEST(ToVariant, EveryCoreValueGoesOutAsItsKindAndComesBackUnchanged) {
  for (const OutCase& c : kOutgoing) {
    SCOPED_TRACE(c.name);
    const Variant value = c.value();
    const UniqueVariant v = toVariant(value);
    EXPECT_EQ(v.type(), c.vt);
    EXPECT_EQ(fromVariant(v.get()), value);
  }
}

TEST(ToVariant, TrueAndTheMarkerAreTheAutomationValues) {
  EXPECT_EQ(toVariant(Variant::boolean(true)).get().boolVal, VARIANT_TRUE);
  EXPECT_EQ(toVariant(Variant::missing()).get().scode, DISP_E_PARAMNOTFOUND);
  const UniqueVariant s = toVariant(Variant::text(Text(u"a\0b", 3)));
  EXPECT_EQ(SysStringLen(s.get().bstrVal), 3u);
}

// Objects: the fake's count shows who holds it.
class ObjectValueTest : public testing::Test {
 protected:
  // By now the test's locals are gone, so only the test's own reference may be left.
  void TearDown() override {
    EXPECT_EQ(fake_->refs(), 1u) << "references do not balance";
    fake_->Release();
  }
  FakeDispatch* fake_ = FakeDispatch::make(FakeDispatch::Face::Dispatch);
};

TEST_F(ObjectValueTest, AnIncomingDispatchGoesBackOutAsTheSamePointer) {
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_DISPATCH;
  in.pdispVal = fake_;
  const Variant value = fromVariant(in);
  ASSERT_TRUE(value.isObject());
  EXPECT_EQ(ForeignObject::dispatchOf(*value.objectValue()), fake_);

  const UniqueVariant out = toVariant(value);
  EXPECT_EQ(out.type(), VT_DISPATCH);
  EXPECT_EQ(out.get().pdispVal, fake_);
  EXPECT_EQ(fake_->refs(), 3u) << "one for the test, one for the core value, one for out";
}

TEST_F(ObjectValueTest, AnUnknownIsAskedForItsDispatch) {
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UNKNOWN;
  // Only the kind differs from the test above: the reader has to query the pointer for IDispatch
  // before it can wrap it.
  in.punkVal = fake_;
  const Variant value = fromVariant(in);
  ASSERT_TRUE(value.isObject());
  EXPECT_EQ(ForeignObject::dispatchOf(*value.objectValue()), fake_);
}

TEST(ObjectValue, AnUnknownWithoutDispatchIsNotAnObjectAndATypeMismatchAsALong) {
  // This face does not offer IDispatch, so the query must fail. The fake is made here and not by
  // the fixture, so the test checks the count and lets it go itself.
  FakeDispatch* plain = FakeDispatch::make(FakeDispatch::Face::Unknown);
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UNKNOWN;
  in.punkVal = plain;
  {
    // The block ends this value before the count is read, so a reference taken during the query
    // and kept would show.
    const Variant value = fromVariant(in);
    EXPECT_FALSE(value.isObject());
    try {
      value.toLong();
      ADD_FAILURE() << "no error raised";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kTypeMismatch);
    }
  }
  EXPECT_EQ(plain->refs(), 1u);
  plain->Release();
}

// A core object, which has no outside face yet.
class CoreObject final : public Object {
 public:
  // The count starts at 0 and the first ObjectRef raises it to 1; the release that brings it back
  // to 0 deletes the object.
  void addRef() noexcept override { ++refs_; }
  void release() noexcept override {
    if (--refs_ == 0) delete this;
  }
  // No name is known and every invoke fails: the test needs only an object that is not a wrapped
  // foreign one.
  bool memberId(TextView, DispId&) noexcept override { return false; }
  bool invoke(DispId, CallKind, std::span<const Variant>, Variant&, ErrorInfo&) noexcept override {
    return false;
  }

 private:
  int refs_ = 0;
};

TEST(ObjectValue, ACoreObjectGoingOutWaitsForItsFace) {
  const Variant value = Variant::object(ObjectRef(new CoreObject));
  try {
    // There is no outside pointer to hand back, unlike for a wrapped foreign object, so the
    // conversion must raise E_NOTIMPL with a description and not send out a null pointer that
    // would read as Nothing.
    toVariant(value);
    ADD_FAILURE() << "no error raised";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), static_cast<int32_t>(E_NOTIMPL));
    EXPECT_FALSE(e.description().empty());
  }
}

}  // namespace
}  // namespace kp::platform::com
