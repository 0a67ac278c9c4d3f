// Objects from outside as core objects: calls by name reach script objects through
// IDispatchEx and plain ones through GetIDsOfNames, arguments arrive in order,
// failures come back as the core's errors, and references balance.
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/com/foreign_object.h"
#include "platform/latebound.h"
#include "security/component_security.h"

namespace kp::platform::com {
namespace {

using test::FakeDispatch;
namespace body = test::body;

// In decimal this is 1610809360, the number that the expected call lists contain.
constexpr DISPID kBindReply = 0x60030010;

// The value owns no memory, so the tests can copy the VARIANT freely and need not clear it.
VARIANT longValue(LONG l) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = l;
  return v;
}

// Calls a foreign object as the core does and expects the raised error's number.
int32_t failureNumber(const ObjectRef& object, TextView name, ErrorInfo* info = nullptr) {
  try {
    call(object, name, CallKind::Method);
  } catch (const Error& e) {
    if (info != nullptr) *info = e.info();
    // The number alone is returned, so a test that also wants the source and the description
    // passes info, which is filled before the exception goes away.
    return e.number();
  }
  // Reached only if the call raised nothing. The test has failed by then, and the 0 merely gives
  // the function a result.
  ADD_FAILURE() << "no error raised";
  return 0;
}

// One fake of the face the test names, wrapped as a core object; its count must be
// back at the test's one reference once the core has let go.
class ForeignObjectTest : public testing::TestWithParam<FakeDispatch::Face> {
 protected:
  // The order matters: the wrapper lets go first, then the count must be 1, and only then does the
  // test give up its own reference. Reading the count after that Release could touch a freed
  // object.
  void TearDown() override {
    object_.reset();
    EXPECT_EQ(fake_->refs(), 1u) << "references do not balance";
    fake_->Release();
  }
  // Must stay declared before object_, whose initializer uses it, since members are initialized in
  // the order of their declaration. The wrapper holds a reference of its own beside the one the
  // test has from make.
  FakeDispatch* fake_ = FakeDispatch::make(GetParam());
  ObjectRef object_ = ForeignObject::wrap(fake_);
};

TEST_P(ForeignObjectTest, CallsByNameWithoutRegardToCase) {
  fake_->on(L"BindReply", kBindReply, body::returns(longValue(7)));
  const Variant result = call(object_, u"bindreply", CallKind::Method, {Variant::text(u"x")});
  EXPECT_EQ(result, Variant::fromLong(7));
  // The lookup carries the name as the caller wrote it, so ignoring case is left to the object.
  // Either face takes exactly one lookup and one call.
  const std::string expected = GetParam() == FakeDispatch::Face::DispatchEx
                                   ? "GetDispID bindreply, InvokeEx 1610809360"
                                   : "GetIDsOfNames bindreply, Invoke 1610809360";
  EXPECT_EQ(fake_->callList(), expected);
  // Late-bound syntax does not tell a method from reading a property, so a method call offers both
  // and the object takes whichever the member is.
  EXPECT_EQ(fake_->lastFlags(), DISPATCH_METHOD | DISPATCH_PROPERTYGET);
}

TEST_P(ForeignObjectTest, PassesArgumentsInTheOrderInvokeTakesThem) {
  std::vector<LONG> seen;
  // IDispatch takes its arguments last to first, so rgvarg[0] holds the 2 and rgvarg[1] the 1.
  fake_->on(L"Two", 1, [&](const DISPPARAMS& p, VARIANT*, EXCEPINFO*) {
    for (UINT i = 0; i < p.cArgs; ++i) seen.push_back(p.rgvarg[i].lVal);
    return S_OK;
  });
  call(object_, u"Two", CallKind::Method, {Variant::fromLong(1), Variant::fromLong(2)});
  EXPECT_EQ(seen, (std::vector<LONG>{2, 1})) << "the last argument comes first";
}

TEST_P(ForeignObjectTest, APropertyPutNamesItsValue) {
  bool named = false;
  // IDispatch requires the new value of a property to be named DISPID_PROPERTYPUT. The count is
  // tested first, so the array of names is read only when it has an entry. A put returns nothing
  // and passes no place for a result.
  fake_->on(L"Value", 3, [&](const DISPPARAMS& p, VARIANT* result, EXCEPINFO*) {
    named = p.cNamedArgs == 1 && p.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT && p.cArgs == 1 &&
            result == nullptr;
    return S_OK;
  });
  call(object_, u"Value", CallKind::PropertyPut, {Variant::fromLong(5)});
  EXPECT_TRUE(named);
  EXPECT_EQ(fake_->lastFlags(), DISPATCH_PROPERTYPUT);
}

TEST_P(ForeignObjectTest, AMissingMemberIs438) {
  // The fake has no members here, so the failure comes from looking up the name and not from a
  // call.
  EXPECT_EQ(failureNumber(object_, u"NoSuchMember"), errc::kMemberNotFound);
}

struct FailureCase {
  HRESULT hr;
  int32_t number;
};
// Three outcomes have to be kept apart. An error in the 0x800A range gives its low half, so
// 0x800A0005 becomes 5. A failed channel becomes the automation error. Other failures keep their
// code as a negative number. Win32 codes fall on both sides: an unavailable RPC server is a
// channel failure, while a missing file stays 0x80070002, so the facility alone cannot decide.
constexpr FailureCase kFailures[] = {
    {DISP_E_MEMBERNOTFOUND, errc::kMemberNotFound},
    {DISP_E_BADPARAMCOUNT, errc::kWrongArgumentCount},
    {DISP_E_TYPEMISMATCH, errc::kTypeMismatch},
    {static_cast<HRESULT>(0x800A0005u), errc::kInvalidProcedureCall},
    {static_cast<HRESULT>(0x80042CEDu), static_cast<int32_t>(0x80042CEDu)},
    // A call the channel could not complete: the automation error, a positive number.
    {RPC_E_DISCONNECTED, errc::kAutomationError},
    {RPC_E_SERVERFAULT, errc::kAutomationError},
    {RPC_E_WRONG_THREAD, errc::kAutomationError},
    {CO_E_OBJNOTCONNECTED, errc::kAutomationError},
    {CO_E_SERVER_EXEC_FAILURE, errc::kAutomationError},
    {CO_E_NOTINITIALIZED, errc::kAutomationError},
    {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), errc::kAutomationError},
    {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), errc::kAutomationError},
    {HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA), errc::kAutomationError},
    // The dispatch machinery refused the call's form.
    {DISP_E_UNKNOWNINTERFACE, errc::kAutomationError},
    // The callee's own failure keeps its code, a negative number.
    {E_FAIL, static_cast<int32_t>(0x80004005u)},
    {E_ACCESSDENIED, static_cast<int32_t>(0x80070005u)},
    {E_ABORT, static_cast<int32_t>(0x80004004u)},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<int32_t>(0x80070002u)},
    {HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME), static_cast<int32_t>(0x80070709u)},
    {static_cast<HRESULT>(0x80040200u), static_cast<int32_t>(0x80040200u)},
};

TEST_P(ForeignObjectTest, AFailingCallBecomesTheCoreError) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.number);
    // Each row has a fake of its own, so a reference lost in one failure path is reported for that
    // row and cannot be hidden by another.
    FakeDispatch* f = FakeDispatch::make(GetParam());
    f->on(L"Fails", 9, body::failsWith(c.hr));
    {
      // The wrapper lives in an inner block so that it has let go before the count is checked.
      const ObjectRef o = ForeignObject::wrap(f);
      EXPECT_EQ(failureNumber(o, u"Fails"), c.number);
    }
    EXPECT_EQ(f->refs(), 1u);
    f->Release();
  }
}

// A member that fails with E_NOTIMPL ran: it is not called a second time another
// way.
TEST_P(ForeignObjectTest, AMemberThatFailsWithNotImplementedIsCalledOnce) {
  fake_->on(L"BindInit", kBindReply, body::failsWith(E_NOTIMPL));
  EXPECT_EQ(failureNumber(object_, u"BindInit"), errc::kActionNotSupported);
  const std::string expected = GetParam() == FakeDispatch::Face::DispatchEx
                                   ? "GetDispID BindInit, InvokeEx 1610809360"
                                   : "GetIDsOfNames BindInit, Invoke 1610809360";
  // The list is compared whole, so a second attempt at the call would add an entry and fail the
  // test.
  EXPECT_EQ(fake_->callList(), expected);
}

// The outbound bind, with a peer whose BindInit fails without exception
// information after it bound: its own failure does not end the bind, which
// goes on to IsBound; a channel failure ends it there.
TEST_P(ForeignObjectTest, APeersOwnBindInitFailureGoesOnToIsBoundAChannelFailureEndsTheBind) {
  struct Case {
    HRESULT hr;
    bool bound;
    const char* calls;
  };
  const Case cases[] = {
      {E_FAIL, true, "IsSecure,BindInit,IsBound"},
      {E_ACCESSDENIED, true, "IsSecure,BindInit,IsBound"},
      {RPC_E_DISCONNECTED, false, "IsSecure,BindInit"},
      {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), false, "IsSecure,BindInit"},
      {CO_E_OBJNOTCONNECTED, false, "IsSecure,BindInit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned long>(c.hr));
    std::string called;
    // Wraps a body so that its name is noted before it runs. The name and the body are captured by
    // value because the returned function outlives this call, while called is shared by reference
    // so that the three members write to one list in order.
    const auto log = [&](const char* name, FakeDispatch::Body then) -> FakeDispatch::Body {
      return [&called, name, then](const DISPPARAMS& p, VARIANT* r, EXCEPINFO* e) {
        called += (called.empty() ? "" : ",") + std::string(name);
        return then(p, r, e);
      };
    };
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    FakeDispatch* peer = FakeDispatch::make(GetParam());
    // IsSecure and IsBound give the same answer in every case, so only the failure of BindInit can
    // change the outcome.
    peer->on(L"IsSecure", 1, log("IsSecure", body::returns(yes)))
        .on(L"BindInit", 2, log("BindInit", body::failsWith(c.hr)))
        .on(L"IsBound", 3, log("IsBound", body::returns(yes)));
    {
      const Ref<security::ComponentSecurity> security = make<security::ComponentSecurity>();
      // With E_FAIL the peer's yes from IsBound makes the bind succeed. With a disconnected
      // channel the result is false and IsBound is never asked. The block ends before the count is
      // read, so the security object has released the peer by then.
      EXPECT_EQ(security->bindComponent(ForeignObject::wrap(peer), true), c.bound);
    }
    EXPECT_EQ(called, c.calls);
    EXPECT_EQ(peer->refs(), 1u);
    peer->Release();
  }
}

TEST_P(ForeignObjectTest, ExceptionInformationKeepsNumberSourceAndDescription) {
  // The number comes from the exception information, not from the general code that says an
  // exception occurred, and is kept whole because it lies outside the 0x800A range.
  fake_->on(L"Raises", 4,
            body::raises(static_cast<HRESULT>(0x80042715u), L"Peer.Decrypt", L"Cannot read"));
  ErrorInfo e;
  EXPECT_EQ(failureNumber(object_, u"Raises", &e), static_cast<int32_t>(0x80042715u));
  EXPECT_EQ(e.source, u"Peer.Decrypt");
  EXPECT_EQ(e.description, u"Cannot read");
}

TEST_P(ForeignObjectTest, DeferredExceptionInformationIsFilledIn) {
  // A callee may leave the information empty and supply a function that fills it in. That function
  // has to be called before the fields are read, or the source and the description would be
  // missing.
  fake_->on(L"Raises", 4, body::raisesDeferred());
  ErrorInfo e;
  EXPECT_EQ(failureNumber(object_, u"Raises", &e), 9) << "0x800A0000 + n comes back as n";
  EXPECT_EQ(e.source, u"Deferred.Source");
  EXPECT_EQ(e.description, u"Filled in later");
}

TEST_P(ForeignObjectTest, AResultTheCoreCannotHoldIsATypeMismatch) {
  // A result belongs to the caller under COM's rules, so the array is the wrapper's to free even
  // though it cannot convert it.
  fake_->on(L"Array", 5, [](const DISPPARAMS&, VARIANT* result, EXCEPINFO*) {
    result->vt = VT_ARRAY | VT_I4;
    result->parray = SafeArrayCreateVector(VT_I4, 0, 2);
    return S_OK;
  });
  EXPECT_EQ(failureNumber(object_, u"Array"), errc::kTypeMismatch);
}

TEST_P(ForeignObjectTest, GivesBackTheVeryPointerThatCameIn) {
  // An object that came from outside goes back out as itself and not inside another wrapper, so
  // the other side can recognize it by its pointer.
  EXPECT_EQ(ForeignObject::dispatchOf(*object_), fake_);
}

// Runs every test above once for each face. The printed face becomes the end of the test's name,
// which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faces, ForeignObjectTest,
                         testing::Values(FakeDispatch::Face::Dispatch,
                                         FakeDispatch::Face::DispatchEx),
                         [](const testing::TestParamInfo<FakeDispatch::Face>& face) {
                           return face.param == FakeDispatch::Face::Dispatch ? "Dispatch"
                                                                             : "DispatchEx";
                         });

}  // namespace
}  // namespace kp::platform::com
