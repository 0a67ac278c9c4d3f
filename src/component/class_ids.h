// The fixed identifiers of the type library, its classes, interfaces and enums,
// as the text the registration store keeps. They must equal the uuids in KpPoolManager.idl; a test
// compares the two.
#pragma once

#include <cstdint>
#include <string_view>

namespace kp::component {

inline constexpr std::string_view kLibId = "{991E19F9-E46A-40AF-A5CB-BBC5296ABE90}";
inline constexpr std::string_view kIidPool = "{E058A5B5-7138-44E6-9E70-30A6DBA8D84C}";
inline constexpr std::string_view kClsidPool = "{93D8F799-5ACD-4728-A3FA-FBA094E6F636}";
inline constexpr std::string_view kIidPooledObject = "{C4B5EF11-194B-4ED5-8906-6EBD43A7DBC1}";
inline constexpr std::string_view kClsidPooledObject = "{BC002192-02B5-45CC-B31D-EC51BBE943EA}";
inline constexpr std::string_view kGuidEnumMessages = "{CEC6747B-348E-4B05-A3B6-38DE7340950D}";
inline constexpr std::string_view kGuidEnumInterfaceIdentifiers =
    "{84816E44-0271-4C85-9C73-B4E2800CC495}";

// The creatable class's ProgID: library name, ".", class name.
inline constexpr std::string_view kProgIdPool = "KpPoolManager.Pool";

// enumMessages and enumInterfaceIdentifiers.
inline constexpr int32_t eMsg_ComponentFailedToStart = 1172;
inline constexpr int32_t eInterfaceID_Empty = 0;
inline constexpr int32_t eInterfaceID_Pool = 351;
inline constexpr int32_t eInterfaceID_PooledObject = 352;

}  // namespace kp::component
