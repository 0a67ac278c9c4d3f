// The in-process server on Windows: class factories over the library's creatable
// classes, the unload answer, and the registration of the library, its type
// library, interfaces and classes.
#include "platform/com/server.h"

#include <olectl.h>

#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/module.h"
#include "platform/com/sys_kind.h"
#include "platform/com/values.h"
#include "platform/core_object.h"

namespace kp::platform::com {
namespace {

// The type-library marshaller, which carries calls to a dual interface across
// apartments from the type library's description of it.
constexpr wchar_t kTypeLibMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

std::wstring wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // identifiers and names are ASCII
}

bool sameId(std::string_view text, REFGUID id) noexcept {
  GUID parsed{};
  try {
    return SUCCEEDED(CLSIDFromString(wide(text).c_str(), &parsed)) && parsed == id;
  } catch (...) {
    return false;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(component::CreateFn create) noexcept : create_(create) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return comCall([&]() -> HRESULT {
      const ObjectRef made = create_();
      const ComPtr<IDispatch> face = ComPtr<IDispatch>::adopt(dispatchOf(made));
      return face->QueryInterface(iid, out);
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    lockServer(lock != FALSE);
    return S_OK;
  }

 private:
  ~ClassFactory() override = default;
  friend ComObject;

  const component::CreateFn create_;
};
#pragma GCC diagnostic pop

HRESULT fromStatus(LSTATUS status) noexcept {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Sets one value (the key's default when name is null) under HKEY_CLASSES_ROOT.
HRESULT setValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) noexcept {
  HKEY opened = nullptr;
  if (const LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                        nullptr, &opened, nullptr);
      s != ERROR_SUCCESS) {
    return fromStatus(s);
  }
  const LSTATUS s =
      RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  return fromStatus(s);
}

// Removes a key with everything under it; a key that is not there is no failure.
HRESULT removeKey(const std::wstring& key) noexcept {
  const LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return s == ERROR_FILE_NOT_FOUND ? S_OK : fromStatus(s);
}

bool keyExists(const std::wstring& key) noexcept {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

// Runs the steps in order and stops at the first that fails, answering its HRESULT.
template <class... Steps>
HRESULT inOrder(Steps&&... steps) {
  HRESULT hr = S_OK;
  ((SUCCEEDED(hr) ? (hr = steps(), 0) : 0), ...);
  return hr;
}

HRESULT registerTypeLibrary(const std::wstring& path) {
  ComPtr<ITypeLib> library;
  if (const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put()); FAILED(hr)) {
    return hr;
  }
  // The system's declaration takes the paths as writable; it only reads them.
  std::wstring file = path;
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
  return RegisterTypeLib(library.Get(), file.data(), folder.data());
}

HRESULT registerInterface(const component::ServerDescription& d,
                          const component::ServerInterface& i) {
  const std::wstring key = L"Interface\\" + wide(i.iid);
  return inOrder([&] { return setValue(key, nullptr, wide(i.name)); },
                 [&] { return setValue(key + L"\\ProxyStubClsid", nullptr, kTypeLibMarshaller); },
                 [&] { return setValue(key + L"\\ProxyStubClsid32", nullptr, kTypeLibMarshaller); },
                 [&] { return setValue(key + L"\\TypeLib", nullptr, wide(d.typeLibId)); },
                 [&] { return setValue(key + L"\\TypeLib", L"Version", wide(d.typeLibVersion)); });
}

HRESULT registerClass(const component::ServerClass& c, const std::wstring& path) {
  const std::wstring key = L"CLSID\\" + wide(c.clsid);
  const std::wstring progId = wide(c.progId);
  return inOrder(
      [&] { return setValue(key, nullptr, wide(c.description)); },
      [&] { return setValue(key + L"\\InprocServer32", nullptr, path); },
      [&] { return setValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"); },
      [&] { return setValue(key + L"\\ProgID", nullptr, progId); },
      [&] { return setValue(progId, nullptr, wide(c.description)); },
      [&] { return setValue(progId + L"\\CLSID", nullptr, wide(c.clsid)); });
}

HRESULT unregisterTypeLibrary(const component::ServerDescription& d) {
  if (!keyExists(L"TypeLib\\" + wide(d.typeLibId))) return S_OK;
  GUID libId{};
  if (const HRESULT hr = CLSIDFromString(wide(d.typeLibId).c_str(), &libId); FAILED(hr)) return hr;
  const std::string_view version = d.typeLibVersion;
  const std::size_t dot = version.find('.');
  const auto major = static_cast<WORD>(std::stoi(std::string(version.substr(0, dot))));
  const auto minor = static_cast<WORD>(
      dot == std::string_view::npos ? 0 : std::stoi(std::string(version.substr(dot + 1))));
  const HRESULT hr = UnRegisterTypeLib(libId, major, minor, 0, kOwnSysKind);
  // What the system left (or never wrote) goes too.
  const HRESULT removed = removeKey(L"TypeLib\\" + wide(d.typeLibId));
  return FAILED(hr) ? hr : removed;
}

}  // namespace

HRESULT getClassObject(const component::ServerDescription& description, REFCLSID clsid, REFIID iid,
                       void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (const component::ServerClass& c : description.classes) {
    if (!sameId(c.clsid, clsid)) continue;
    return comCall([&]() -> HRESULT {
      const ComPtr<IClassFactory> factory =
          ComPtr<IClassFactory>::adopt(new ClassFactory(c.create));
      return factory->QueryInterface(iid, out);
    });
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT canUnloadNow() noexcept {
  return liveObjects() == 0 && comObjectsAlive() == 0 && serverLocks() == 0 ? S_OK : S_FALSE;
}

HRESULT registerServer(const component::ServerDescription& description) noexcept {
  try {
    const std::wstring path = modulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    if (!description.typeLibId.empty()) {
      if (const HRESULT hr = registerTypeLibrary(path); FAILED(hr)) return hr;
      for (const component::ServerInterface& i : description.interfaces) {
        if (const HRESULT hr = registerInterface(description, i); FAILED(hr)) return hr;
      }
    }
    for (const component::ServerClass& c : description.classes) {
      if (const HRESULT hr = registerClass(c, path); FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;  // only an allocation can fail here
  }
}

HRESULT unregisterServer(const component::ServerDescription& description) noexcept {
  try {
    HRESULT first = S_OK;
    const auto step = [&first](HRESULT hr) {
      if (SUCCEEDED(first) && FAILED(hr)) first = hr;
    };
    // Every step runs, so one that fails leaves no more behind than it must.
    for (const component::ServerClass& c : description.classes) {
      step(removeKey(wide(c.progId)));
      step(removeKey(L"CLSID\\" + wide(c.clsid)));
    }
    if (!description.typeLibId.empty()) {
      step(unregisterTypeLibrary(description));
      for (const component::ServerInterface& i : description.interfaces) {
        step(removeKey(L"Interface\\" + wide(i.iid)));
      }
    }
    return first;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kp::platform::com
