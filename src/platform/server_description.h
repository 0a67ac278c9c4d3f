// What a component library is, as both sets of entry points read it: its
// creatable classes with their identifiers and ProgIDs, and its type library with
// the dispatch interfaces it describes, each with the face that gives its class's
// objects that interface. Portable: the host's entry points and the Windows ones
// register and serve the library from this one description.
#pragma once

#include <span>
#include <string_view>

#include "platform/core_object.h"
#include "platform/dispatch.h"
#include "platform/object.h"

namespace kp::platform {

// Makes a new instance of a creatable class and returns its one reference. May
// raise; the factory turns the raised error into the failure of its creation.
using CreateFn = ObjectRef (*)();

template <class T>
ObjectRef createInstance() {
  return ObjectRef(make<T>());
}

// One creatable class of a library.
struct ServerClass {
  std::string_view clsid;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::string_view progId;
  std::string_view description;
  CreateFn create;
};

// Makes a binding's face of core when core is of the class it serves, and returns
// it with its one reference; null for a core object of any other class.
using FaceFn = Face* (*)(CoreObject& core);

// One dispatch interface described by the library's type library.
struct ServerInterface {
  std::string_view iid;
  std::string_view name;
  // The face of the class whose interface it is, which the COM binding's faceOf
  // asks for; null where the binding has none (the host's), and the class's
  // objects answer by name alone.
  FaceFn face = nullptr;
};

// The library's description: its creatable classes and, optionally, its type library.
struct ServerDescription {
  std::span<const ServerClass> classes;
  std::string_view typeLibId;  // empty: no type library
  std::string_view typeLibVersion;
  std::string_view typeLibDescription;
  std::span<const ServerInterface> interfaces;
};

}  // namespace kp::platform
