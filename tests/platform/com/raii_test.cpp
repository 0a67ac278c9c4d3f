// The owned BSTR, VARIANT and interface pointer: each releases exactly what it
// holds, once, and put() releases the old content before handing out the address.
#include <gtest/gtest.h>

#include <utility>

#include "fakes.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unique_variant.h"

namespace kp::platform::com {
namespace {

using test::FakeDispatch;

// One fake per test, held by the test; its count must be back at 1 at the end.
class RaiiTest : public testing::Test {
 protected:
  // The locals of a test body are destroyed before TearDown runs, so a reference that a holder
  // failed to release shows here as a count above 1.
  void TearDown() override {
    EXPECT_EQ(fake_->refs(), 1u);
    fake_->Release();
  }
  // Starts with one reference, the test's own, so a single holder brings the count to 2.
  FakeDispatch* fake_ = FakeDispatch::make(FakeDispatch::Face::DispatchEx);
};

TEST_F(RaiiTest, ComPtrCountsOneReferencePerHolder) {
  {
    ComPtr<IDispatch> p(fake_);
    EXPECT_EQ(fake_->refs(), 2u);
    ComPtr<IDispatch> q(std::move(p));
    EXPECT_EQ(fake_->refs(), 2u) << "a move hands the reference on";
    EXPECT_FALSE(p);
    EXPECT_EQ(q.get(), fake_);
    // A move assignment that released its old content without checking for itself would drop the
    // count to 1 here.
    q = std::move(q);
    EXPECT_EQ(fake_->refs(), 2u) << "a move onto itself keeps the reference";
  }
  EXPECT_EQ(fake_->refs(), 1u);
}

TEST_F(RaiiTest, ComPtrPutReleasesWhatItHeld) {
  ComPtr<IDispatch> p(fake_);
  IDispatch** slot = p.put();
  EXPECT_EQ(fake_->refs(), 1u);
  EXPECT_EQ(*slot, nullptr);
  // QueryInterface stores a pointer it has already counted through the slot, which lies inside p,
  // so p owns that reference and reset() gives it back.
  fake_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(slot));
  EXPECT_EQ(fake_->refs(), 2u);
  p.reset();
  EXPECT_EQ(fake_->refs(), 1u);
}

TEST_F(RaiiTest, ComPtrDetachAndAdoptHandTheReferenceOver) {
  ComPtr<IDispatch> p(fake_);
  IDispatch* raw = p.detach();
  EXPECT_FALSE(p);
  EXPECT_EQ(fake_->refs(), 2u);
  // adopt() takes over the reference detach() left with raw; constructing from raw instead would
  // count a third one, and the detached one would never be released.
  const ComPtr<IDispatch> q = ComPtr<IDispatch>::adopt(raw);
  EXPECT_EQ(fake_->refs(), 2u);
}

TEST_F(RaiiTest, ComPtrAsQueriesWithAReferenceOfItsOwn) {
  const ComPtr<IDispatch> p(fake_);
  {
    const ComPtr<IDispatchEx> ex = p.as<IDispatchEx>();
    EXPECT_TRUE(ex);
    // The three are the test's, p's and ex's.
    EXPECT_EQ(fake_->refs(), 3u);
    EXPECT_FALSE(p.as<IClassFactory>());
  }
  EXPECT_EQ(fake_->refs(), 2u);
}

TEST_F(RaiiTest, VariantClearsTheInterfaceItHolds) {
  UniqueVariant v;
  VARIANT* slot = v.put();
  slot->vt = VT_DISPATCH;
  slot->pdispVal = fake_;
  // Filling a VARIANT by hand counts nothing, so without this the clearing would use up the test's
  // own reference.
  fake_->AddRef();
  EXPECT_EQ(fake_->refs(), 2u);

  UniqueVariant moved(std::move(v));
  EXPECT_EQ(v.type(), VT_EMPTY);
  EXPECT_EQ(fake_->refs(), 2u) << "a move hands the content on";

  moved.put();
  EXPECT_EQ(fake_->refs(), 1u) << "Put clears the old content";
  EXPECT_EQ(moved.type(), VT_EMPTY);
}

TEST_F(RaiiTest, VariantDetachHandsTheContentToTheCaller) {
  UniqueVariant v;
  v.put()->vt = VT_DISPATCH;
  v.put()->vt = VT_EMPTY;  // a second put() on plain content is harmless
  VARIANT* slot = v.put();
  slot->vt = VT_DISPATCH;
  slot->pdispVal = fake_;
  fake_->AddRef();
  VARIANT out = v.detach();
  EXPECT_EQ(v.type(), VT_EMPTY);
  EXPECT_EQ(fake_->refs(), 2u);
  // A plain VARIANT has no destructor, so the caller must clear what it was handed.
  VariantClear(&out);
  EXPECT_EQ(fake_->refs(), 1u);
}

TEST(Bstr, KeepsEmbeddedNulsAndItsLength) {
  // The explicit length keeps all four characters; read as a terminated string, the literal would
  // end after the first.
  const Text text(u"a\0b\0", 4);
  const Bstr b(text);
  EXPECT_EQ(b.length(), 4u);
  EXPECT_EQ(b.toText(), text);
  EXPECT_EQ(textOf(nullptr), Text());
  EXPECT_EQ(Bstr(Text()).length(), 0u);
}

TEST(Bstr, MovesPutsAndDetachesOwnership) {
  Bstr a(u"first");
  const BSTR raw = a.get();
  Bstr b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  // The same address shows that the string was moved, not copied.
  EXPECT_EQ(b.get(), raw);

  BSTR* slot = b.put();
  EXPECT_EQ(*slot, nullptr) << "Put frees the old string and hands out an empty slot";
  *slot = SysAllocString(L"second");
  EXPECT_EQ(b.toText(), u"second");

  BSTR out = b.detach();
  EXPECT_EQ(b.get(), nullptr);
  // back now owns the string and frees it.
  const Bstr back = Bstr::adopt(out);
  EXPECT_EQ(back.toText(), u"second");
}

}  // namespace
}  // namespace kp::platform::com
