// The in-process server on Windows: class factories over the library's creatable
// classes, the unload answer, and the registration of the library, its type
// library, interfaces and classes, written as the description's rows.
#include "platform/com/server.h"

#include <olectl.h>

#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errors.h"
#include "platform/com/handles.h"
#include "platform/com/module.h"
#include "platform/com/values.h"
#include "platform/core_object.h"
#include "platform/registration_rows.h"

namespace kp::platform::com {
namespace {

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

class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(platform::CreateFn create) noexcept : create_(create) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return comCall(IID_IClassFactory, [&]() -> HRESULT {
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

  const platform::CreateFn create_;
};

HRESULT fromStatus(LSTATUS status) noexcept {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Sets one value (the key's default when name is empty) under HKEY_CLASSES_ROOT.
HRESULT setValue(const std::wstring& key, const std::wstring& name,
                 const std::wstring& value) noexcept {
  RegistryKey opened;
  if (const LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                        nullptr, opened.Put(), nullptr);
      s != ERROR_SUCCESS) {
    return fromStatus(s);
  }
  return fromStatus(RegSetValueExW(opened.Get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

// Removes a key with everything under it; a key that is not there is no failure.
HRESULT removeKey(const std::wstring& key) noexcept {
  const LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return s == ERROR_FILE_NOT_FOUND ? S_OK : fromStatus(s);
}

// Registration answers by HRESULT alone, and only an allocation can fail in it.
HRESULT registrationFailed(const ErrorInfo&) noexcept {
  return E_OUTOFMEMORY;
}

constexpr platform::Width kOwnWidth =
    sizeof(void*) == 8 ? platform::Width::x64 : platform::Width::x86;

}  // namespace

HRESULT getClassObject(const platform::ServerDescription& description, REFCLSID clsid, REFIID iid,
                       void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (const platform::ServerClass& c : description.classes) {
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

HRESULT registerServer(const platform::ServerDescription& description) noexcept {
  return guarded(
      [&]() -> HRESULT {
        const std::wstring path = modulePath();
        if (path.empty()) return SELFREG_E_CLASS;
        for (const platform::RegistryRow& row :
             platform::registrationRows(description, kOwnWidth)) {
          const std::wstring value = row.isModulePath ? path : wide(row.value);
          if (const HRESULT hr = setValue(wide(row.key), wide(row.name), value); FAILED(hr))
            return hr;
        }
        return S_OK;
      },
      registrationFailed);
}

HRESULT unregisterServer(const platform::ServerDescription& description) noexcept {
  return guarded(
      [&] {
        // Every key goes, so one that fails leaves no more behind than it must.
        HRESULT first = S_OK;
        for (const std::string& root : platform::registrationRoots(description)) {
          if (const HRESULT hr = removeKey(wide(root)); SUCCEEDED(first) && FAILED(hr)) first = hr;
        }
        return first;
      },
      registrationFailed);
}

}  // namespace kp::platform::com
