// The error boundary: a core error leaves a COM method as error info and a failing
// HRESULT, nothing else escapes, and a foreign failure comes back as the core error
// it stands for.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "support/com/error_info.h"

namespace kp::platform::com {
namespace {

using test::ErrorObject;
using test::takeErrorObject;

// Written as the HRESULT bit pattern and cast, because the set top bit makes the number negative
// as int32_t. It is used both ways: comCall and invokeCall must send it out as 0x80042CED, and
// errorFromCall must bring the same number back.
constexpr int32_t kLocked = static_cast<int32_t>(0x80042CEDu);

// A row is read in both directions, so it must hold for hresultOf and for errorNumberOf. Failures
// that only come in, where several HRESULTs end in one number, go into InwardCase.
struct NumberCase {
  int32_t number;
  uint32_t hresult;
};

// For a platform number the low word is the number itself: 0x800A000D carries 0x0D, which is 13,
// and 0x800A01B6 carries 0x1B6, which is 438.
constexpr NumberCase kNumbers[] = {
    {kLocked, 0x80042CEDu},                            // a component error as itself
    {static_cast<int32_t>(0x80040494u), 0x80040494u},  // the start-up failure
    {errc::kInvalidProcedureCall, 0x800A0005u},        // platform n as 0x800A0000 + n
    {errc::kTypeMismatch, 0x800A000Du},
    {errc::kMemberNotFound, 0x800A01B6u},
    {static_cast<int32_t>(E_NOINTERFACE), 0x80004002u},  // a system HRESULT as itself
};

TEST(ErrorNumbers, TravelAsTheirHresultAndComeBack) {
  for (const NumberCase& c : kNumbers) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(static_cast<uint32_t>(hresultOf(c.number)), c.hresult);
    EXPECT_EQ(errorNumberOf(static_cast<HRESULT>(c.hresult)), c.number);
  }
}

// An interface of the caller's, as the failing call's.
const IID kSomeInterface = {
    0x6a0c3f11, 0x2d4e, 0x4b7a, {0x9e, 0x10, 0x55, 0x3c, 0x71, 0x08, 0xa2, 0x4d}};

TEST(ComCall, ACoreErrorBecomesErrorInfoAndItsHresult) {
  // The error object belongs to the thread and can outlast the call that set it. Clearing it first
  // means that whatever is read below came from this comCall.
  SetErrorInfo(0, nullptr);
  const HRESULT hr =
      comCall(kSomeInterface, [] { throw Error(kLocked, u"The.Source", u"It is locked."); });
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x80042CEDu);
  const ErrorObject e = takeErrorObject();
  ASSERT_TRUE(e.present);
  EXPECT_EQ(e.source, u"The.Source");
  EXPECT_EQ(e.description, u"It is locked.");
  // The thrown Error was given only a number, a source and a description, so the help fields must
  // arrive empty rather than with leftovers.
  EXPECT_EQ(e.helpFile, u"");
  EXPECT_EQ(e.helpContext, 0u);
  EXPECT_EQ(e.guid, kSomeInterface) << "the error object names the interface whose call failed";
}

// Uses the overload without an interface id. The duplicate-key number is 457, or 0x1C9, so it
// leaves as 0x800A0000 + 0x1C9 = 0x800A01C9.
TEST(ComCall, APlatformErrorTravelsInTheControlRange) {
  const HRESULT hr = comCall([] { throw platformError(errc::kDuplicateKey); });
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x800A01C9u);
  EXPECT_EQ(takeErrorObject().description, platformErrorText(errc::kDuplicateKey));
}

// The same answers as a member body's exception gets from the core's dispatch, so a
// caller sees one answer wherever an exception escapes.
TEST(ComCall, AnyOtherExceptionIsTheInternalErrorAndSaysNothingOfItsText) {
  const HRESULT hr = comCall([] { throw std::runtime_error("key bytes 0x11 0x22"); });
  EXPECT_EQ(hr, hresultOf(errc::kInternalError));
  const ErrorObject e = takeErrorObject();
  ASSERT_TRUE(e.present) << "no failure without error info";
  EXPECT_FALSE(e.description.empty());
  EXPECT_EQ(e.description.find(u"key"), Text::npos);

  EXPECT_EQ(comCall([] { throw 42; }), hresultOf(errc::kInternalError));
  EXPECT_EQ(comCall([] { throw std::bad_alloc(); }), hresultOf(errc::kOutOfMemory));
  EXPECT_EQ(takeErrorObject().description, u"Out of memory");
}

// The body may return nothing or a HRESULT. S_FALSE is a success code with a meaning of its own,
// so it must not be flattened to S_OK.
TEST(ComCall, SuccessIsSOkOrTheBodysOwnHresult) {
  int ran = 0;
  EXPECT_EQ(comCall([&] { ++ran; }), S_OK);
  EXPECT_EQ(comCall([&]() -> HRESULT { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(ran, 1);
}

TEST(InvokeCall, FillsTheExceptionInformation) {
  EXCEPINFO info{};
  const HRESULT hr = comCall(ExcepInfoReporter{kSomeInterface, &info},
                             [] { throw platformError(errc::kOverflow); });
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<uint32_t>(info.scode), 0x800A0006u);
  EXPECT_EQ(info.wCode, 0);
  EXPECT_EQ(textOf(info.bstrSource), Text(u"KpPoolManager"));
  EXPECT_EQ(textOf(info.bstrDescription), u"Overflow");
  EXPECT_EQ(info.bstrHelpFile, nullptr);
  EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  const ErrorObject e = takeErrorObject();
  EXPECT_TRUE(e.present);
  EXPECT_EQ(e.guid, kSomeInterface);
}

TEST(InvokeCall, WithoutExceptionInformationAnswersTheErrorsHresult) {
  const HRESULT hr =
      comCall(ExcepInfoReporter{IID_IDispatch, nullptr}, [] { throw Error(kLocked, u"S", u"D"); });
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x80042CEDu);
  EXPECT_EQ(takeErrorObject().description, u"D");
}

struct InwardCase {
  uint32_t hresult;
  int32_t number;
};

constexpr InwardCase kInward[] = {
    {0x80020006u, errc::kMemberNotFound},              // DISP_E_UNKNOWNNAME
    {0x80020003u, errc::kMemberNotFound},              // DISP_E_MEMBERNOTFOUND
    {0x8002000Eu, errc::kWrongArgumentCount},          // DISP_E_BADPARAMCOUNT
    {0x80020005u, errc::kTypeMismatch},                // DISP_E_TYPEMISMATCH
    {0x8002000Au, errc::kOverflow},                    // DISP_E_OVERFLOW
    {0x8002000Fu, 449},                                // DISP_E_PARAMNOTOPTIONAL
    {0x800A01C2u, 450},                                // a platform number comes back as itself
    {0x80042CEDu, kLocked},                            // a component error keeps its number
    {0x80004001u, 445},                                // E_NOTIMPL
    {0x80040154u, static_cast<int32_t>(0x80040154u)},  // an object error keeps its number
    // Failures of the channel and of dispatch that the boundary does not name:
    // the automation error, positive as every failure of a call the platform
    // could not complete.
    {0x80010108u, errc::kAutomationError},  // RPC_E_DISCONNECTED
    {0x80010105u, errc::kAutomationError},  // RPC_E_SERVERFAULT
    {0x8001010Eu, errc::kAutomationError},  // RPC_E_WRONG_THREAD from a proxy
    {0x800706BAu, errc::kAutomationError},  // the RPC server is unavailable
    {0x80020001u, errc::kAutomationError},  // DISP_E_UNKNOWNINTERFACE
    {0x8002000Bu, errc::kAutomationError},  // DISP_E_BADINDEX
    {0x80020011u, errc::kAutomationError},  // DISP_E_NOTACOLLECTION
    {0x800401FDu, errc::kAutomationError},  // CO_E_OBJNOTCONNECTED
    {0x80080005u, errc::kAutomationError},  // CO_E_SERVER_EXEC_FAILURE
    {0x800706BEu, errc::kAutomationError},  // RPC_S_CALL_FAILED
    {0x800706F7u, errc::kAutomationError},  // RPC_X_BAD_STUB_DATA
    {0x80020009u, errc::kAutomationError},  // DISP_E_EXCEPTION with no exception at all
    // The callee's own failure, not the channel's: it keeps its code.
    {0x80004005u, static_cast<int32_t>(0x80004005u)},  // E_FAIL
    {0x80070005u, static_cast<int32_t>(0x80070005u)},  // E_ACCESSDENIED
    {0x80070002u, static_cast<int32_t>(0x80070002u)},  // a file not found
};

TEST(ErrorFromCall, FailuresWithoutExceptionInformationMapToPlatformNumbers) {
  for (const InwardCase& c : kInward) {
    SCOPED_TRACE(c.hresult);
    // A zeroed structure leaves the HRESULT as the only source of the number, and the description
    // must still not be empty.
    EXCEPINFO info{};
    const ErrorInfo e = errorFromCall(static_cast<HRESULT>(c.hresult), info);
    EXPECT_EQ(e.number, c.number);
    EXPECT_FALSE(e.description.empty());
  }
}

// Many failures share number 440, so the text has to keep the original HRESULT. rfind from
// position 0 compared with 0 is a test for a prefix.
TEST(ErrorFromCall, TheAutomationErrorSaysWhichFailureItStandsFor) {
  EXCEPINFO info{};
  const ErrorInfo e = errorFromCall(RPC_E_DISCONNECTED, info);
  EXPECT_EQ(e.number, 440);
  EXPECT_EQ(e.description.rfind(u"Automation error", 0), 0u);
  EXPECT_NE(e.description.find(u"0x80010108"), Text::npos);
}

// scode and wCode are both 0 here, yet the peer's description survives beside the fallback number.
// errorFromCall takes over the string, so the test does not free it.
TEST(ErrorFromCall, AnExceptionWithNeitherNumberIsTheAutomationError) {
  EXCEPINFO info{};
  info.bstrDescription = SysAllocString(L"Something failed");
  const ErrorInfo e = errorFromCall(DISP_E_EXCEPTION, info);
  EXPECT_EQ(e.number, errc::kAutomationError);
  EXPECT_EQ(e.description, u"Something failed");
}

TEST(ErrorFromCall, ExceptionInformationKeepsNumberSourceAndDescription) {
  EXCEPINFO info{};
  info.scode = static_cast<HRESULT>(0x800A03E9u);  // 1001
  info.bstrSource = SysAllocString(L"Peer.Source");
  info.bstrDescription = SysAllocString(L"The peer says no");
  const ErrorInfo e = errorFromCall(DISP_E_EXCEPTION, info);
  EXPECT_EQ(e.number, 1001);
  EXPECT_EQ(e.source, u"Peer.Source");
  EXPECT_EQ(e.description, u"The peer says no");
  EXPECT_EQ(info.bstrSource, nullptr) << "the strings are freed and the slots cleared";
  EXPECT_EQ(info.bstrDescription, nullptr);
}

// wCode is taken as the number as it stands, with no 0x800A0000 base to strip, when scode is 0.
TEST(ErrorFromCall, AnErrorCodeInWCodeIsTheNumber) {
  EXCEPINFO info{};
  info.wCode = 1002;
  EXPECT_EQ(errorFromCall(DISP_E_EXCEPTION, info).number, 1002);
}

// A global, because the callback is a plain function pointer with no room for context; the test
// resets it before use.
int g_fillIns = 0;
HRESULT STDMETHODCALLTYPE fillIn(EXCEPINFO* info) {
  ++g_fillIns;
  info->scode = static_cast<HRESULT>(0x80042CEEu);
  info->bstrSource = SysAllocString(L"Late.Source");
  info->bstrDescription = SysAllocString(L"Late description");
  return S_OK;
}

// Until the callback runs the structure is empty, which would give the automation error. Finding
// the late values shows that errorFromCall ran the callback before it read any field.
TEST(ErrorFromCall, RunsTheDeferredFillInOnce) {
  g_fillIns = 0;
  EXCEPINFO info{};
  info.pfnDeferredFillIn = &fillIn;
  const ErrorInfo e = errorFromCall(DISP_E_EXCEPTION, info);
  EXPECT_EQ(g_fillIns, 1);
  EXPECT_EQ(e.number, static_cast<int32_t>(0x80042CEEu));
  EXPECT_EQ(e.source, u"Late.Source");
  EXPECT_EQ(e.description, u"Late description");
}

}  // namespace
}  // namespace kp::platform::com
