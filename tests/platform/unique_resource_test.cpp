// The owner template over a fake resource whose traits count every close and every
// added reference: each resource is given back exactly once, whichever way its
// owner ends, moves or lets go of it.
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <utility>

namespace kp::platform {
namespace {

// Live references per resource number; 0 is the invalid value.
std::map<int, int>& references() {
  static std::map<int, int> live;
  return live;
}
int closes = 0;

struct FakeTraits {
  using Handle = int;
  static int invalid() noexcept { return 0; }
  static void close(int h) noexcept {
    ++closes;
    if (--references()[h] < 0) ADD_FAILURE() << "resource " << h << " given back twice";
  }
};
struct CountedTraits : FakeTraits {
  static void addRef(int h) noexcept { ++references()[h]; }
};
// A resource that is a small struct, valid by a field, as a VARIANT is.
struct Pair {
  int id;
  int extra;
};
struct PairTraits {
  using Handle = Pair;
  static Pair invalid() noexcept { return Pair{0, 0}; }
  static bool isValid(const Pair& p) noexcept { return p.id != 0; }
  static void close(Pair p) noexcept { FakeTraits::close(p.id); }
};

using Owner = UniqueResource<FakeTraits>;
using Counted = UniqueResource<CountedTraits>;

static_assert(!std::is_copy_constructible_v<Owner> && !std::is_copy_assignable_v<Owner>);
static_assert(std::is_nothrow_move_constructible_v<Owner> &&
              std::is_nothrow_move_assignable_v<Owner>);
static_assert(std::is_copy_constructible_v<Counted> && std::is_copy_assignable_v<Counted>);
static_assert(std::is_same_v<decltype(std::declval<const Owner&>().get()), int>);
static_assert(
    std::is_same_v<decltype(std::declval<const UniqueResource<PairTraits>&>().get()), const Pair&>);

// A new resource with one reference, as a system call hands one out.
int made(int h) {
  references()[h] = 1;
  return h;
}

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    references().clear();
    closes = 0;
  }
  void TearDown() override {
    for (const auto& [h, n] : references()) EXPECT_EQ(n, 0) << "resource " << h << " left open";
  }
};

TEST_F(UniqueResourceTest, EndingGivesBackWhatIsHeldAndNothingElse) {
  { const Owner empty; }
  EXPECT_EQ(closes, 0) << "the invalid value is never closed";
  {
    const Owner one(made(1));
    EXPECT_TRUE(one.valid());
    EXPECT_TRUE(static_cast<bool>(one));
    EXPECT_EQ(one.get(), 1);
  }
  EXPECT_EQ(closes, 1);
}

TEST_F(UniqueResourceTest, MovesCarryTheResourceAndCloseWhatTheTargetHeld) {
  Owner a(made(1));
  Owner b(std::move(a));
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(b.get(), 1);
  Owner c(made(2));
  c = std::move(b);
  EXPECT_EQ(references()[2], 0) << "the target's own resource went first";
  EXPECT_EQ(c.get(), 1);
  EXPECT_FALSE(b.valid());  // NOLINT(bugprone-use-after-move)
  c.swap(a);
  EXPECT_EQ(a.get(), 1);
  EXPECT_FALSE(c.valid());
  EXPECT_EQ(closes, 1);
}

TEST_F(UniqueResourceTest, MovingIntoItselfKeepsTheResource) {
  Owner a(made(1));
  Owner& self = a;
  a = std::move(self);
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(closes, 0);
}

TEST_F(UniqueResourceTest, ResetDetachAndPut) {
  Owner a(made(1));
  a.reset(made(2));
  EXPECT_EQ(references()[1], 0);
  EXPECT_EQ(a.get(), 2);

  const int handed = a.detach();
  EXPECT_EQ(handed, 2);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(references()[2], 1) << "released, not closed: the caller owns it now";
  FakeTraits::close(handed);

  a.reset(made(3));
  int* out = a.put();
  EXPECT_EQ(references()[3], 0) << "Put gives back what was held before handing out the address";
  EXPECT_EQ(*out, 0);
  *out = made(4);
  EXPECT_EQ(a.get(), 4);
  a.reset();
  a.reset();
  EXPECT_EQ(closes, 4);
}

TEST_F(UniqueResourceTest, CountedCopiesAddAReferenceEach) {
  Counted a(made(1));
  {
    const Counted b(a);
    EXPECT_EQ(references()[1], 2);
    Counted c;
    c = b;
    EXPECT_EQ(references()[1], 3);
    c = a;  // the same resource again: one reference added, one given back
    EXPECT_EQ(references()[1], 3);
  }
  EXPECT_EQ(references()[1], 1);
  Counted& self = a;
  a = self;
  EXPECT_EQ(references()[1], 1);
  Counted d(made(2));
  d = a;
  EXPECT_EQ(references()[2], 0);
  EXPECT_EQ(references()[1], 2);
  const Counted empty;
  const Counted copy(empty);
  EXPECT_FALSE(copy.valid()) << "copying nothing adds no reference";
}

TEST_F(UniqueResourceTest, AStructResourceIsValidByItsTraits) {
  {
    UniqueResource<PairTraits> p(Pair{made(1), 7});
    EXPECT_TRUE(p.valid());
    EXPECT_EQ(p.get().extra, 7);
    UniqueResource<PairTraits> q(std::move(p));
    EXPECT_FALSE(p.valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(q.get().id, 1);
  }
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace kp::platform
