// The fixed identifiers of the type library, its classes, interfaces and enums,
// as the text the registration store keeps, and the ProgID. They are generated
// from KpPoolManager.idl at build time (kp/idl_ids.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "kp/idl_ids.h"

namespace kp::component {

inline constexpr std::string_view kLibId = idl::kLibId;
inline constexpr std::string_view kIidPool = idl::kIidPool;
inline constexpr std::string_view kClsidPool = idl::kClsidPool;
inline constexpr std::string_view kIidPooledObject = idl::kIidPooledObject;
inline constexpr std::string_view kClsidPooledObject = idl::kClsidPooledObject;
inline constexpr std::string_view kGuidEnumMessages = idl::kGuid_enumMessages;
inline constexpr std::string_view kGuidEnumInterfaceIdentifiers =
    idl::kGuid_enumInterfaceIdentifiers;

// The creatable class's ProgID.
inline constexpr std::string_view kProgIdPool = idl::kProgIdPool;

// enumMessages and enumInterfaceIdentifiers.
inline constexpr int32_t eMsg_ComponentFailedToStart = idl::eMsg_ComponentFailedToStart;
inline constexpr int32_t eInterfaceID_Empty = idl::eInterfaceID_Empty;
inline constexpr int32_t eInterfaceID_Pool = idl::eInterfaceID_Pool;
inline constexpr int32_t eInterfaceID_PooledObject = idl::eInterfaceID_PooledObject;

}  // namespace kp::component
