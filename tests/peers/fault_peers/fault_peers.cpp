// The fault peers of fault_peers.h and their journal, portable: entry_host.cpp and
// entry_win.cpp serve them behind each binding's entry points.
#include "peers/fault_peers/fault_peers.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/latebound.h"
#include "security/component_security.h"

namespace kp::test::faults {
namespace {

using platform::CallKind;
using platform::Member;
using platform::ObjectRef;
using platform::Text;
using platform::Variant;

// What every peer of this library was asked, in creation order, while a journal
// object is alive. The library runs on its caller's thread, as the components do;
// the counters may be read from another.
struct JournalState {
  // Each string is shared with the peer that writes it, so a log stays readable here after its
  // peer is gone.
  std::vector<std::shared_ptr<std::string>> logs;
  std::atomic<int32_t> journals{0};
  std::atomic<int32_t> alive{0};
  std::atomic<int32_t> closes{0};
  ObjectRef hook;
};
// The state is created on first use and is one per library, so every peer and every journal object
// works on the same logs, counters and hook.
JournalState& journal() {
  static JournalState j;
  return j;
}

[[noreturn]] void raise(int32_t number, const char16_t* what) {
  throw platform::Error(number, Text(kErrorSource), what);
}

class FaultPeer final : public platform::Dispatchable<FaultPeer> {
 public:
  static std::span<const Member<FaultPeer>> members();

  // A peer joins the journal only if a journal object exists at this moment; one created later
  // does not pick up peers made before it. The log itself is kept either way, because CallLog
  // reads it from the peer.
  explicit FaultPeer(Fault f)
      : fault_(f),
        security_(platform::make<security::ComponentSecurity>()),
        log_(std::make_shared<std::string>()) {
    // A peer that is not secured needs no bind before its data members answer.
    if (f != Fault::NotSecured) security_->setSecure(true);
    if (journal().journals > 0) journal().logs.push_back(log_);
    // Counted last: if an earlier step throws, the destructor never runs, and an earlier increment
    // would leave the count one too high.
    ++journal().alive;
  }
  ~FaultPeer() override { --journal().alive; }

  // Good takes its class name from the entry file, so it answers "KpFaultPeers.Good" in one
  // library and "KpTestPeer.Data" in the other. The rest go through faultClass, which indexes by
  // enum value, so kFaultClasses must stay in the order of Fault.
  Text className() const {
    const std::string_view name =
        fault_ == Fault::Good ? kLibraryNames.goodClass : faultClass(fault_).name;
    return platform::fromUtf8(kLibraryNames.library) + u"." + platform::fromUtf8(name);
  }

  bool isSecure() {
    // Every contract member notes itself before doing anything else, so a call that raises is
    // still in the log.
    note("IsSecure");
    return fault_ != Fault::NotSecured;
  }

  void bindInit(const Variant& v) {
    note("BindInit");
    switch (fault_) {
      // The argument is ignored and no handshake takes place; IsBound later answers false for this
      // fault.
      case Fault::BindRefused:
        return;
      // Both bind before they raise, so only the sign of the number that reaches
      // the pool decides whether it goes on to IsBound.
      case Fault::BindInitPositiveError:
        security_->handleBindInit(v);
        raise(kBindInitPositiveError, u"BindInit complained after binding");
      case Fault::BindInitNegativeError:
        security_->handleBindInit(v);
        raise(kBindInitError, u"BindInit complained after binding");
      case Fault::CallsBack:
        // callBack does the handshake itself, between its probes, so it must not be repeated here.
        callBack(v);
        return;
      case Fault::CallsHook: {
        // The local copy keeps the hook alive while it runs, even if it calls the journal's Hook
        // and replaces itself. It runs before the handshake, so an error it raises leaves the peer
        // unbound.
        const ObjectRef hook = journal().hook;
        if (hook) platform::call(hook, u"OnBind", CallKind::Method);
        security_->handleBindInit(v);
        return;
      }
      case Fault::DropsSecurity:
      case Fault::KeepsSecurity:
        // This reference is separate from security_ and is what the Security member hands out. The
        // two faults differ only in isBound, where DropsSecurity releases it.
        held_ = v.toObject();
        security_->handleBindInit(Variant::object(held_));
        return;
      default:
        security_->handleBindInit(v);
        return;
    }
  }

  bool isBound() {
    note("IsBound");
    // Released before the access check, so by the time the caller has its answer this peer no
    // longer holds the object through held_.
    if (fault_ == Fault::DropsSecurity) held_.reset();
    if (fault_ == Fault::BindRefused) return false;
    return security_->verifyAccess(true);
  }

  Variant isConnected() {
    note("IsConnected");
    // The result is dropped, so a refusal stops the call only by raising. The check precedes the
    // switch, so such an error wins over the fault being played.
    security_->verifyAccess(false);
    switch (fault_) {
      case Fault::IsConnectedRaises:
        raise(kIsConnectedError, u"IsConnected failed");
      case Fault::IsConnectedNull:
        return Variant::null();
      case Fault::IsConnectedFalse:
        return Variant::boolean(false);
      default:
        return Variant::boolean(connected_);
    }
  }

  // Only the first successful close counts: two calls log "CloseSource,CloseSource" but leave
  // closes_ at 1. CloseSourceRaises leaves before the state changes, so that peer stays connected
  // and neither counter moves.
  void closeSource() {
    note("CloseSource");
    security_->verifyAccess(false);
    if (fault_ == Fault::CloseSourceRaises) raise(kCloseSourceError, u"CloseSource failed");
    if (connected_) {
      connected_ = false;
      ++closes_;
      ++journal().closes;
    }
  }

  const std::string& callLog() const { return *log_; }
  int32_t closes() const { return closes_; }
  const std::string& callbackLog() const { return callbacks_; }
  const ObjectRef& held() const { return held_; }

 private:
  // Appends to the shared string, so the journal sees each call at once. The comma goes in only
  // before a second or later entry, so the log has no leading or trailing separator.
  void note(const char* member) {
    if (!log_->empty()) *log_ += ',';
    *log_ += member;
  }

  void noteCallback(const std::string& entry) {
    if (!callbacks_.empty()) callbacks_ += ',';
    callbacks_ += entry;
  }

  // Records the outcome instead of letting it escape: the kind of answer after a colon, or the
  // error number after an exclamation mark, as in "BindReply!5" for error 5. One failed probe
  // therefore does not stop the bind.
  void tryBindReply(const ObjectRef& o, const Variant& arg) {
    try {
      const Variant r = platform::call(o, u"bindreply", CallKind::Method, {arg});
      noteCallback(r.isEmpty() ? "BindReply:empty" : r.isText() ? "BindReply:text" : "BindReply:?");
    } catch (const platform::Error& e) {
      noteCallback("BindReply!" + std::to_string(e.number()));
    }
  }

  // Asks the security object everything a peer may ask it, then binds.
  void callBack(const Variant& v) {
    // The order is part of what is tested: two probes and the identity reads run before the
    // handshake, and the last probe shows how the object answers after it.
    const ObjectRef o = v.toObject();
    tryBindReply(o, Variant::text(u"not a challenge"));
    tryBindReply(o, Variant::null());
    for (const char16_t* name : {u"ClassName", u"ClassVersion", u"ClassDescription", u"ClassID"}) {
      const std::string n = platform::toUtf8(name);
      // Each name has its own try, so a member that raises is recorded and the remaining ones are
      // still read.
      try {
        noteCallback(n + "=" +
                     platform::toUtf8(platform::call(o, name, CallKind::PropertyGet).toText()));
      } catch (const platform::Error& e) {
        noteCallback(n + "!" + std::to_string(e.number()));
      }
    }
    security_->handleBindInit(v);
    tryBindReply(o, Variant::text(u"not a challenge either"));
  }

  Fault fault_;
  security::SecurityRef security_;
  std::shared_ptr<std::string> log_;
  std::string callbacks_;
  // Set only by DropsSecurity and KeepsSecurity in bindInit; for the other faults it stays empty.
  ObjectRef held_;
  // A peer starts out connected, so no open call is needed before closeSource has something to
  // close.
  bool connected_ = true;
  int32_t closes_ = 0;
};

// Only the five contract members call note; reading CallLog, Closes, Self, CallbackLog or Security
// leaves the log unchanged. The array size must be raised along with a new row.
constexpr std::array<Member<FaultPeer>, 11> kPeerMembers{{
    {u"ClassName", platform::kDefaultMember, CallKind::PropertyGet, true,
     [](FaultPeer& p, std::span<const Variant>) { return Variant::text(p.className()); }},
    {u"IsSecure", 1, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) { return Variant::boolean(p.isSecure()); }},
    {u"BindInit", 2, CallKind::Method, false,
     [](FaultPeer& p, std::span<const Variant> args) {
       p.bindInit(platform::argOrMissing(args, 0));
       return Variant();
     }},
    {u"IsBound", 3, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) { return Variant::boolean(p.isBound()); }},
    {u"IsConnected", 4, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) { return p.isConnected(); }},
    {u"CloseSource", 5, CallKind::Method, false,
     [](FaultPeer& p, std::span<const Variant>) {
       p.closeSource();
       return Variant();
     }},
    {u"CallLog", 6, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) {
       return Variant::text(platform::fromUtf8(p.callLog()));
     }},
    platform::row<&FaultPeer::closes>({.name = u"Closes", .id = 7, .kind = CallKind::PropertyGet}),
    {u"Self", 8, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) { return Variant::object(ObjectRef(&p)); }},
    {u"CallbackLog", 9, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) {
       return Variant::text(platform::fromUtf8(p.callbackLog()));
     }},
    {u"Security", 10, CallKind::PropertyGet, false,
     [](FaultPeer& p, std::span<const Variant>) { return Variant::object(p.held()); }},
}};

std::span<const Member<FaultPeer>> FaultPeer::members() {
  return kPeerMembers;
}

// The object holds no data; its existence switches recording on. When the last one goes, new peers
// are no longer added, but the logs already gathered remain until Clear.
class Journal final : public platform::Dispatchable<Journal> {
 public:
  static std::span<const Member<Journal>> members();
  Journal() { ++journal().journals; }
  ~Journal() override { --journal().journals; }
  // A copy would skip the increment in the constructor yet still run the decrement in the
  // destructor, upsetting the count.
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
};

// Takes an index from 0 and raises past the end: with two logs, indexes 0 and 1 are valid.
Variant logText(std::size_t index) {
  const auto& logs = journal().logs;
  if (index >= logs.size()) throw platform::platformError(platform::errc::kInvalidProcedureCall);
  return Variant::text(platform::fromUtf8(*logs[index]));
}

constexpr std::array<Member<Journal>, 7> kJournalMembers{{
    {u"Count", 1, CallKind::PropertyGet, false,
     [](Journal&, std::span<const Variant>) {
       return Variant::fromLong(static_cast<int32_t>(journal().logs.size()));
     }},
    {u"Log", 2, CallKind::Method, false,
     [](Journal&, std::span<const Variant> args) {
       platform::expectArgs(args, 1, 1);
       const int32_t i = args[0].toLong();
       // Callers count from 1, so Log(1) reads index 0. Checking before the subtraction also keeps
       // the smallest Long from overflowing.
       if (i < 1) throw platform::platformError(platform::errc::kInvalidProcedureCall);
       return logText(static_cast<std::size_t>(i - 1));
     }},
    {u"Last", 3, CallKind::PropertyGet, false,
     [](Journal&, std::span<const Variant>) {
       // With no logs this answers empty text where Log would raise; the test also keeps size() -
       // 1 from wrapping around.
       return journal().logs.empty() ? Variant::text(Text()) : logText(journal().logs.size() - 1);
     }},
    {u"Alive", 4, CallKind::PropertyGet, false,
     [](Journal&, std::span<const Variant>) { return Variant::fromLong(journal().alive); }},
    {u"Clear", 5, CallKind::Method, false,
     [](Journal&, std::span<const Variant>) {
       // Only the journal's references go: a living peer keeps its own log but is no longer
       // listed. Alive, Closes and the hook are untouched.
       journal().logs.clear();
       return Variant();
     }},
    {u"Hook", 6, CallKind::Method, false,
     [](Journal&, std::span<const Variant> args) {
       platform::expectArgs(args, 1, 1);
       // The reference sits in the library's state, so it outlives this journal object until
       // another Hook call replaces it.
       journal().hook = args[0].toObject();
       return Variant();
     }},
    {u"Closes", 7, CallKind::PropertyGet, false,
     [](Journal&, std::span<const Variant>) { return Variant::fromLong(journal().closes); }},
}};

std::span<const Member<Journal>> Journal::members() {
  return kJournalMembers;
}

// The fault is a template argument because a class entry stores a plain factory pointer with no
// room for a parameter.
template <Fault F>
ObjectRef makeFault() {
  return ObjectRef(platform::make<FaultPeer>(F));
}

// Expands to one entry per row of kFaultClasses, with the journal last: 13 faults give 14 classes.
// A new catalogue row is served without a change here.
template <std::size_t... I>
constexpr std::array<platform::ServerClass, sizeof...(I) + 1> serverClasses(
    std::index_sequence<I...>) {
  return {{{kFaultClasses[I].clsid, kFaultClasses[I].progId, kFaultClasses[I].name,
            &makeFault<kFaultClasses[I].fault>}...,
           {kJournalClsid, kJournalProgId, "Journal of the fault peers",
            &platform::createInstance<Journal>}}};
}

constexpr auto kClasses = serverClasses(std::make_index_sequence<kFaultClasses.size()>());

}  // namespace

// The extern declaration in the header gives this const external linkage, which the entry files
// need to refer to it.
const platform::ServerDescription kFaultServer{kClasses, {}, {}, {}, {}};

int32_t peersAlive() {
  return journal().alive.load();
}

int32_t sourcesClosed() {
  return journal().closes.load();
}

}  // namespace kp::test::faults
