// The table dispatcher and rows built from typed member functions: argument
// bounds, conversion to the declared types (left to right, so the first bad
// argument is the one reported), result conversion, and how a core object is
// told from a foreign one.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "support/fake_object.h"

namespace kp::platform {
namespace {

class Sample final : public Dispatchable<Sample> {
 public:
  static std::span<const Member<Sample>> members();

  int32_t add(int32_t a, int32_t b) const { return a + b; }
  Text greet(const Variant& v) { return u"hello " + v.toText(); }
  bool given(int32_t, std::optional<bool> flag) {
    lastFlag = flag;
    return flag.has_value();
  }
  void touch() noexcept { ++touched; }
  ObjectRef self() { return ObjectRef(this); }
  // Raises an error that a call it made failed with, as its own.
  void relay() {
    ErrorInfo handed = platformError(errc::kMemberNotFound).info();
    handed.fault = CallFault::NoMember;
    throw Error(handed);
  }

  std::optional<bool> lastFlag;
  int touched = 0;

 private:
  // Being private, it rules out a Sample as a local variable, so the tests hold one through a Ref
  // from make.
  ~Sample() override = default;
};

constexpr auto kSampleMembers = std::array{
    row<&Sample::add>({.name = u"Add", .id = 1}),
    row<&Sample::greet>({.name = u"Greet", .id = 2}),
    row<&Sample::given>({.name = u"Given", .id = 3, .optionalCount = 1}),
    row<&Sample::touch>({.name = u"Touch", .id = 4}),
    row<&Sample::self>({.name = u"Self", .id = 5, .kind = CallKind::PropertyGet}),
    row<&Sample::relay>({.name = u"Relay", .id = 6}),
};

std::span<const Member<Sample>> Sample::members() {
  return kSampleMembers;
}

struct Outcome {
  bool ok;
  Variant result;
  ErrorInfo error;
};

// Passes CallKind::Method whatever the row's own kind is, so the Self row, a PropertyGet, is also
// reached by a method call.
Outcome invoke(Object& o, DispId id, std::vector<Variant> args) {
  Outcome out;
  out.ok = o.invoke(id, CallKind::Method, args, out.result, out.error);
  return out;
}

TEST(TypedRows, BoundsAndConversionsOfEveryRow) {
  const Ref<Sample> s = make<Sample>();
  struct Case {
    const char* what;
    DispId id;
    std::vector<Variant> args;
    int32_t error;  // 0: the call succeeds
    // How the call did not fit its member, and where its bad argument stands.
    CallFault fault = CallFault::None;
    uint32_t argument = 0;
  };
  const Case cases[] = {
      {"two Longs", 1, {Variant::fromLong(2), Variant::text(u"3")}, 0},
      {"one argument short",
       1,
       {Variant::fromLong(2)},
       errc::kWrongArgumentCount,
       CallFault::ArgumentCount},
      {"one argument over",
       1,
       {Variant::fromLong(2), Variant::fromLong(3), Variant()},
       errc::kWrongArgumentCount,
       CallFault::ArgumentCount},
      {"the first bad argument is reported",
       1,
       {Variant::text(u"x"), Variant::null()},
       errc::kTypeMismatch,
       CallFault::Argument,
       0},
      {"the second argument is bad",
       1,
       {Variant::fromLong(1), Variant::text(u"x")},
       errc::kTypeMismatch,
       CallFault::Argument,
       1},
      {"a Long past its range",
       1,
       {Variant::fromDouble(3e9), Variant::fromLong(1)},
       errc::kOverflow,
       CallFault::Argument,
       0},
      {"an optional argument left out", 3, {Variant::fromLong(1)}, 0},
      {"an optional argument converted",
       3,
       {Variant::fromLong(1), Variant::text(u"maybe")},
       errc::kTypeMismatch,
       CallFault::Argument,
       1},
      {"a required Variant", 2, {}, errc::kWrongArgumentCount, CallFault::ArgumentCount},
      {"no arguments at all", 4, {}, 0},
      {"arguments where none are taken",
       4,
       {Variant()},
       errc::kWrongArgumentCount,
       CallFault::ArgumentCount},
      {"no such member", 99, {}, errc::kMemberNotFound, CallFault::NoMember},
      // The member ran: what it raises is its own, whatever it was handed.
      {"a member raising a fault it was handed", 6, {}, errc::kMemberNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = invoke(*s, c.id, c.args);
    EXPECT_EQ(o.ok, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(o.error.number, c.error);
      EXPECT_EQ(o.error.fault, c.fault);
      if (c.fault == CallFault::Argument) {
        EXPECT_EQ(o.error.argument, c.argument);
      }
    }
  }
  EXPECT_EQ(s->touched, 1) << "only the call with the right count ran";
}

TEST(TypedRows, ResultsBecomeVariantsOfTheirKind) {
  const Ref<Sample> s = make<Sample>();
  EXPECT_EQ(invoke(*s, 1, {Variant::fromLong(2), Variant::fromLong(3)}).result.toLong(), 5);
  EXPECT_EQ(invoke(*s, 2, {Variant::integer(7)}).result.toText(), u"hello 7");
  const Outcome flagged = invoke(*s, 3, {Variant::fromLong(1), Variant::boolean(false)});
  EXPECT_TRUE(flagged.result.toBoolean());
  EXPECT_EQ(s->lastFlag, std::optional<bool>(false));
  // A missing Variant fills the position but arrives as an empty optional, so has_value is false.
  EXPECT_FALSE(invoke(*s, 3, {Variant::fromLong(1), Variant::missing()}).result.toBoolean());
  EXPECT_TRUE(invoke(*s, 4, {}).result.isEmpty());
  EXPECT_EQ(invoke(*s, 5, {}).result.objectValue().get(), static_cast<Object*>(s.get()));
}

// The index finds every row the scan finds, in any letter case, and nothing else.
TEST(MemberIndexes, FindWhatTheScanFinds) {
  const auto members = Sample::members();
  const MemberIndex<Sample> index(members);
  for (const auto& m : members) {
    SCOPED_TRACE(toUtf8(Text(m.name)));
    Text lower(m.name);
    Text upper(m.name);
    for (auto& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    for (const Text& name : {Text(m.name), lower, upper}) EXPECT_EQ(index.byName(name), &m);
    EXPECT_EQ(index.byId(m.id, m.kind), &m);
    EXPECT_EQ(index.byId(m.id, m.kind), findMember(members, m.id, m.kind));
    EXPECT_EQ(index.byId(m.id, CallKind::PropertyPut), nullptr) << "no row is a property put";
  }
  // Among the absent: names that share a member's length and its first, middle and
  // last letters, so that they land where the member does.
  for (const char16_t* absent :
       {u"", u"Ad", u"Addd", u"Self ", u"Tou\u00e7h", u"Sxlf", u"GxeXt", u"tOuXH"}) {
    // Sxlf and Self agree in length, in S, in the l at index 2 and in f, so only a full comparison
    // tells them apart.
    EXPECT_EQ(index.byName(absent), nullptr);
  }
  EXPECT_EQ(index.byId(99, CallKind::Method), nullptr);
}

TEST(CoreObjects, AreToldFromForeignOnesAndKeepOneFaceSlot) {
  const Ref<Sample> s = make<Sample>();
  Object& asObject = *s;
  EXPECT_EQ(asObject.core(), s.get());
  auto foreign = test::makeFake();
  EXPECT_EQ(static_cast<Object&>(*foreign).core(), nullptr);

  struct TestFace : Face {};
  TestFace face;
  EXPECT_EQ(s->face(), nullptr);
  s->setFace(&face);
  EXPECT_EQ(s->face(), &face);
  // face is destroyed before s, so the slot is cleared while both still exist.
  s->setFace(nullptr);
  EXPECT_EQ(s->face(), nullptr);
}

}  // namespace
}  // namespace kp::platform
