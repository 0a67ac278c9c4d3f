// The type library source read as text, as far as the checks of the embedded type
// library need it: the library's attributes and its entries in source order, with
// their attributes, members, parameters, default interfaces and constants.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kp::test {

// Attribute name -> its argument text ("" for a bare flag such as hidden).
using IdlAttributes = std::map<std::string, std::string>;

struct IdlParam {
  IdlAttributes attrs;
  std::string type;  // without blanks: "long*", "IDispatch**", "VARIANT"
  std::string name;
};

struct IdlMember {
  IdlAttributes attrs;
  std::string result;  // "HRESULT"
  std::string name;
  std::vector<IdlParam> params;
};

struct IdlEntry {
  std::string kind;  // "interface", "coclass" or "enum"
  std::string name;
  IdlAttributes attrs;
  std::string base;                                          // an interface's base, "IDispatch"
  std::vector<IdlMember> members;                            // an interface's, in slot order
  std::vector<std::pair<IdlAttributes, std::string>> faces;  // a coclass's interfaces
  std::vector<std::pair<std::string, int32_t>> values;       // an enum's constants
};

struct IdlLibrary {
  std::string name;
  IdlAttributes attrs;
  std::vector<IdlEntry> entries;  // in source order
};

// Reads the source at path; a part that cannot be read fails the calling test.
IdlLibrary readIdl(const std::string& path);

bool has(const IdlAttributes& attrs, const std::string& name);

}  // namespace kp::test
