// KpTestPeer.dll: the peers of test_peer.h behind the same COM server entry points
// as every component library, and the two counters a test reads from outside.
#include "test_peer.h"

#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "platform/com/server.h"
#include "platform/dispatch.h"
#include "platform/server_description.h"
#include "security/component_security.h"

namespace kp::test::peer {
namespace {

using platform::CallKind;
using platform::Member;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;

// Peers alive in the whole DLL. The constructor adds one and the destructor takes one away, so the
// count is back at zero only when every reference a test took has been released.
std::atomic<int32_t> g_alive{0};
// Sum of the peers' own closes_. It outlives them and nothing here resets it, so a test compares
// readings from before and after.
std::atomic<int32_t> g_closes{0};

// Being noreturn, it may end a switch case without a break: control cannot fall through into the
// next case.
[[noreturn]] void raise(int32_t number, const char16_t* what) {
  throw platform::Error(number, Text(kErrorSource), what);
}

class Peer final : public platform::Dispatchable<Peer> {
 public:
  static std::span<const Member<Peer>> members();

  explicit Peer(Fault f) : fault_(f), security_(platform::make<security::ComponentSecurity>()) {
    // A peer that is not secured needs no bind before its data members answer.
    if (f != Fault::NotSecured) security_->setSecure(true);
    // Counted last, so a constructor that throws earlier leaves the count alone, just as the
    // destructor would not run for it.
    ++g_alive;
  }
  ~Peer() override { --g_alive; }

  Text className() const { return u"KpTestPeer." + platform::fromUtf8(peerClass(fault_).name); }

  bool isSecure() {
    // Each of the five logged members notes its name before anything else, so a call that raises
    // afterwards is still in the log.
    note("IsSecure");
    return fault_ != Fault::NotSecured;
  }

  void bindInit(const Variant& v) {
    note("BindInit");
    switch (fault_) {
      case Fault::BindRefused:
        // Reports success without handing the value to security_; the caller learns of the refusal
        // only from isBound.
        return;
      // Both bind before they raise, so only the sign of the number that reaches
      // the pool decides whether it goes on to IsBound.
      case Fault::BindInitPositiveError:
        security_->handleBindInit(v);
        raise(kBindInitPositiveError, u"BindInit complained after binding");
      case Fault::BindInitNegativeError:
        security_->handleBindInit(v);
        raise(kBindInitError, u"BindInit complained after binding");
      default:
        security_->handleBindInit(v);
        return;
    }
  }

  bool isBound() {
    note("IsBound");
    if (fault_ == Fault::BindRefused) return false;
    return security_->verifyAccess(true);
  }

  Variant isConnected() {
    note("IsConnected");
    // The result is dropped, so only an exception from this call can stop the answer. The faults
    // below come after it and show only once it has passed.
    security_->verifyAccess(false);
    switch (fault_) {
      case Fault::IsConnectedRaises:
        raise(kIsConnectedError, u"IsConnected failed");
      case Fault::IsConnectedNull:
        // Null is not a Boolean False: the caller gets an answer that is neither connected nor
        // disconnected.
        return Variant::null();
      default:
        return Variant::boolean(connected_);
    }
  }

  void closeSource() {
    note("CloseSource");
    security_->verifyAccess(false);
    // Raised before any state changes, so after a failed close the peer still says it is connected
    // and neither counter has moved.
    if (fault_ == Fault::CloseSourceRaises) raise(kCloseSourceError, u"CloseSource failed");
    // Only the first close counts: two calls put CloseSource in the log twice but leave closes_ at
    // 1.
    if (connected_) {
      connected_ = false;
      ++closes_;
      ++g_closes;
    }
  }

  const std::string& callLog() const { return log_; }
  int32_t closes() const { return closes_; }

 private:
  // Joins names in call order without blanks, as in "IsSecure,BindInit,IsBound".
  void note(const char* member) {
    if (!log_.empty()) log_ += ',';
    log_ += member;
  }

  Fault fault_;
  security::SecurityRef security_;
  std::string log_;
  bool connected_ = true;
  int32_t closes_ = 0;
};

// Reading ClassName, CallLog, Closes or Self notes nothing, so a test can look at a peer without
// changing its log. The array size must change together with the rows.
constexpr std::array<Member<Peer>, 9> kPeerMembers{{
    {u"ClassName", platform::kDefaultMember, CallKind::PropertyGet, true,
     [](Peer& p, std::span<const Variant>) { return Variant::text(p.className()); }},
    platform::row<&Peer::isSecure>({.name = u"IsSecure", .id = 1, .kind = CallKind::PropertyGet}),
    platform::row<&Peer::bindInit>({.name = u"BindInit", .id = 2, .optionalCount = 1}),
    platform::row<&Peer::isBound>({.name = u"IsBound", .id = 3, .kind = CallKind::PropertyGet}),
    platform::row<&Peer::isConnected>(
        {.name = u"IsConnected", .id = 4, .kind = CallKind::PropertyGet}),
    platform::row<&Peer::closeSource>({.name = u"CloseSource", .id = 5}),
    {u"CallLog", 6, CallKind::PropertyGet, false,
     [](Peer& p, std::span<const Variant>) {
       return Variant::text(platform::fromUtf8(p.callLog()));
     }},
    platform::row<&Peer::closes>({.name = u"Closes", .id = 7, .kind = CallKind::PropertyGet}),
    {u"Self", 8, CallKind::PropertyGet, false,
     [](Peer& p, std::span<const Variant>) { return Variant::object(ObjectRef(&p)); }},
}};

// Defined after the table, whose rows take pointers to Peer's members and so need the complete
// class.
std::span<const Member<Peer>> Peer::members() {
  return kPeerMembers;
}

// The class table holds plain functions without arguments, so the fault is fixed as a template
// argument, giving one function per fault.
template <Fault F>
ObjectRef makePeer() {
  return ObjectRef(platform::make<Peer>(F));
}

// Expands to one entry for each element of kPeerClasses at compile time, so a class added there is
// served without a change here.
template <std::size_t... I>
constexpr std::array<platform::ServerClass, sizeof...(I)> serverClasses(std::index_sequence<I...>) {
  return {{{kPeerClasses[I].clsid, kPeerClasses[I].progId, kPeerClasses[I].name,
            &makePeer<kPeerClasses[I].fault>}...}};
}

constexpr auto kClasses = serverClasses(std::make_index_sequence<kPeerClasses.size()>());
constexpr platform::ServerDescription kServer{kClasses, {}, {}, {}, {}};

}  // namespace
}  // namespace kp::test::peer

KP_COM_SERVER_ENTRY_POINTS(kp::test::peer::kServer)

extern "C" LONG WINAPI KpTestPeerAlive() {
  return kp::test::peer::g_alive.load();
}
// Needs no peer, so the total can still be read after the last one is gone, as long as the DLL
// stays loaded.
extern "C" LONG WINAPI KpTestPeerCloses() {
  return kp::test::peer::g_closes.load();
}
