// KpTestPeer.dll: a data-access peer for the Windows tests. Its class registered as
// "KpDataServices.Data" binds, answers IsConnected and closes; the other classes
// each play one fault of the secured-component contract under a ProgID of their
// own, and a test points "KpDataServices.Data" at one of them to have the pool
// create it. What the peers were asked can be read back from outside: per object
// through its members, for the whole library through two exported counters.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace kp::test::peer {

enum class Fault : int {
  Good,                   // binds through the handshake, connected, closes
  BindRefused,            // BindInit does nothing, IsBound answers false
  BindInitPositiveError,  // BindInit binds, then raises error 5 (a platform run-time number)
  BindInitNegativeError,  // BindInit binds, then raises kBindInitError; IsBound true
  NotSecured,             // IsSecure answers false
  IsConnectedRaises,      // IsConnected raises kIsConnectedError
  IsConnectedNull,        // IsConnected answers Null
  CloseSourceRaises,      // CloseSource raises kCloseSourceError
};

struct PeerClass {
  Fault fault;
  std::string_view name;
  std::string_view clsid;
  std::string_view progId;
};

inline constexpr std::array<PeerClass, 8> kPeerClasses{{
    {Fault::Good, "Data", "{7BD021EB-2C05-4321-AFB6-33DFDD4F9355}", "KpDataServices.Data"},
    {Fault::BindRefused, "BindRefused", "{AC9FD246-6B83-4F78-AC45-C83908A8C7C9}",
     "KpTestPeer.BindRefused"},
    {Fault::BindInitPositiveError, "BindInitPositiveError",
     "{5574105B-E83D-4309-85D9-C83606F83F62}", "KpTestPeer.BindInitPositiveError"},
    {Fault::BindInitNegativeError, "BindInitNegativeError",
     "{9AC647DF-12F4-4198-8D2F-9995EBA80F8E}", "KpTestPeer.BindInitNegativeError"},
    {Fault::NotSecured, "NotSecured", "{219AF760-3C33-4657-8AEB-DA5CB27E0634}",
     "KpTestPeer.NotSecured"},
    {Fault::IsConnectedRaises, "IsConnectedRaises", "{C2B6F2B7-4AA7-40DC-8458-643FA9083CD4}",
     "KpTestPeer.IsConnectedRaises"},
    {Fault::IsConnectedNull, "IsConnectedNull", "{B133680A-6459-482C-ADBB-9A1DC2059CBE}",
     "KpTestPeer.IsConnectedNull"},
    {Fault::CloseSourceRaises, "CloseSourceRaises", "{F8AF6CAE-2372-421D-9EAA-E5567F1D4093}",
     "KpTestPeer.CloseSourceRaises"},
}};

constexpr const PeerClass& peerClass(Fault f) {
  return kPeerClasses[static_cast<int>(f)];
}

// The errors the faults raise.
inline constexpr int32_t kIsConnectedError = platform::kObjectErrorBase + 32001;
inline constexpr int32_t kCloseSourceError = platform::kObjectErrorBase + 32002;
inline constexpr int32_t kBindInitError = platform::kObjectErrorBase + 32003;
inline constexpr int32_t kBindInitPositiveError = platform::errc::kInvalidProcedureCall;
inline constexpr std::u16string_view kErrorSource = u"KpTestPeer";

// Members of every peer besides the contract (IsSecure, BindInit, IsBound,
// IsConnected, CloseSource):
//   ClassName -> "KpTestPeer.<name>" (default member)
//   CallLog -> the contract members called, in order, e.g. "IsSecure,BindInit,IsBound"
//   Closes -> how often CloseSource closed this peer's source
//   Self -> the peer itself, as the peer's own library hands it out

// Exported besides the four entry points, for a test to read through
// GetProcAddress (both stdcall, no arguments):
//   KpTestPeerAlive -> LONG: peers of the library alive now
//   KpTestPeerCloses -> LONG: sources closed by any peer since the library loaded
inline constexpr char kAliveExport[] = "KpTestPeerAlive";
inline constexpr char kClosesExport[] = "KpTestPeerCloses";

}  // namespace kp::test::peer
