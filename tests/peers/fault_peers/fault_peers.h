// The catalogue of fault peers, one library for both bindings (libKpFaultPeers.so
// on Linux, KpTestPeer.dll on Windows): small data-access classes, each playing
// one fault of the secured-component contract. Tests register one of them under
// the ProgID "KpDataServices.Data" and read back which members ran. The library's
// own registration records Good under that ProgID, so that registering the DLL
// (regsvr32) makes it the data peer; the host tests record a class directly.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/server_description.h"

namespace kp::test::faults {

enum class Fault : int {
  Good,                   // binds through the handshake, connected, closes
  IsConnectedRaises,      // IsConnected raises kIsConnectedError
  IsConnectedNull,        // IsConnected answers Null
  IsConnectedFalse,       // IsConnected answers false
  CloseSourceRaises,      // CloseSource raises kCloseSourceError
  BindRefused,            // BindInit does nothing, IsBound answers false
  BindInitPositiveError,  // BindInit binds, then raises error 5 (a platform run-time number)
  BindInitNegativeError,  // BindInit binds, then raises kBindInitError; IsBound true
  NotSecured,             // IsSecure answers false
  CallsBack,              // calls BindReply and the identity members before answering
  DropsSecurity,          // holds the security object from BindInit, lets go in IsBound
  KeepsSecurity,          // keeps the security object until it ends
  CallsHook,              // calls the journal's hook ("OnBind") during BindInit, then binds
};

struct FaultClass {
  Fault fault;
  std::string_view name;
  std::string_view clsid;
  std::string_view progId;  // what DllRegisterServer records
};

inline constexpr std::array<FaultClass, 13> kFaultClasses{{
    {Fault::Good, "Good", "{5B71A95C-E0BB-44C5-9E17-8DFCB67EB964}", "KpDataServices.Data"},
    {Fault::IsConnectedRaises, "IsConnectedRaises", "{4178B54A-1730-4BA5-AE37-824FA8FE96DE}",
     "KpFaultPeers.IsConnectedRaises"},
    {Fault::IsConnectedNull, "IsConnectedNull", "{7D7EACB9-40CD-4F8C-90DE-26E62F3DA054}",
     "KpFaultPeers.IsConnectedNull"},
    {Fault::IsConnectedFalse, "IsConnectedFalse", "{297BFCD3-322A-4CF0-B162-31AC3F6F13C6}",
     "KpFaultPeers.IsConnectedFalse"},
    {Fault::CloseSourceRaises, "CloseSourceRaises", "{EFC72915-76D9-4AAE-B475-725E9DF3E091}",
     "KpFaultPeers.CloseSourceRaises"},
    {Fault::BindRefused, "BindRefused", "{DE640754-CAF0-4119-9444-6430E5841371}",
     "KpFaultPeers.BindRefused"},
    {Fault::BindInitPositiveError, "BindInitPositiveError",
     "{AF32B235-13DA-451B-BEB4-350D6BCEFF5F}", "KpFaultPeers.BindInitPositiveError"},
    {Fault::BindInitNegativeError, "BindInitNegativeError",
     "{658E22BF-2C28-45EA-B082-C0704B239A94}", "KpFaultPeers.BindInitNegativeError"},
    {Fault::NotSecured, "NotSecured", "{3103E6C6-E341-432A-8B91-140D795CC8D2}",
     "KpFaultPeers.NotSecured"},
    {Fault::CallsBack, "CallsBack", "{E0270B82-F1E6-4C42-ACEA-1C3404FF05AE}",
     "KpFaultPeers.CallsBack"},
    {Fault::DropsSecurity, "DropsSecurity", "{CBC7F9CE-F317-46E9-90E9-A839447583F1}",
     "KpFaultPeers.DropsSecurity"},
    {Fault::KeepsSecurity, "KeepsSecurity", "{84354CBE-5F4C-48AF-8D35-3E07E3B5A194}",
     "KpFaultPeers.KeepsSecurity"},
    {Fault::CallsHook, "CallsHook", "{1F0E6A57-9C3B-4D21-8E64-2B7A90C5D318}",
     "KpFaultPeers.CallsHook"},
}};

constexpr const FaultClass& faultClass(Fault f) {
  return kFaultClasses[static_cast<int>(f)];
}

// The library's names, which its entry file gives: the library ("KpFaultPeers";
// "KpTestPeer" on Windows, the DLL that scripts and benchmarks name) and Good's
// class name ("Good"; on Windows "Data", as the ProgID it is registered under).
// ClassName answers "<library>.<class>".
struct LibraryNames {
  std::string_view library;
  std::string_view goodClass;
};
extern const LibraryNames kLibraryNames;

// The journal: what every fault peer of the library was asked, also of those that
// the pool created and released without handing them out, while a journal object
// is alive (so that a long run with none keeps no logs).
//   Count -> Long: peers made since the last Clear
//   Log(i) -> String: the CallLog of the i-th of them (from 1)
//   Last -> String: the CallLog of the most recent one
//   Alive -> Long: fault peers alive now
//   Clear
//   Hook(object or Nothing): the object whose "OnBind" a CallsHook peer calls
//     during its BindInit, so a test can act in the middle of a bind
//   Closes -> Long: sources closed by any peer since the library loaded
inline constexpr std::string_view kJournalClsid = "{4132FF62-1162-4544-9F51-A95227CA5506}";
inline constexpr std::string_view kJournalProgId = "KpFaultPeers.Journal";

// The errors the faults raise.
inline constexpr int32_t kIsConnectedError = platform::kObjectErrorBase + 31001;
inline constexpr int32_t kCloseSourceError = platform::kObjectErrorBase + 31002;
inline constexpr int32_t kBindInitError = platform::kObjectErrorBase + 31003;
inline constexpr int32_t kBindInitPositiveError = platform::errc::kInvalidProcedureCall;
inline constexpr std::u16string_view kErrorSource = u"KpFaultPeers";

// Members of every fault peer besides the contract (IsSecure, BindInit, IsBound,
// IsConnected, CloseSource):
//   ClassName -> "<library>.<name>" (default member)
//   CallLog -> the contract members called, in order, e.g. "IsSecure,BindInit,IsBound"
//   Closes -> how often CloseSource closed this peer's source
//   Self -> the peer itself, as the peer's own library hands it out
//   CallbackLog -> for CallsBack: what the security object answered, e.g.
//     "BindReply:empty,ClassName=ComponentSecurity,...,BindReply:text"
//   Security -> the security object the peer holds, or Nothing

// For the whole library: peers alive now, and sources closed by any peer since it
// loaded. On Windows also exported besides the four entry points, for a test to
// read through GetProcAddress (both stdcall, no arguments, answering a LONG).
int32_t peersAlive();
int32_t sourcesClosed();
inline constexpr char kAliveExport[] = "KpTestPeerAlive";
inline constexpr char kClosesExport[] = "KpTestPeerCloses";

// The library's description, which both entry files serve.
extern const platform::ServerDescription kFaultServer;

}  // namespace kp::test::faults
