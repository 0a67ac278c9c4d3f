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

constexpr platform::Width kOwnWidth =
    sizeof(void*) == 8 ? platform::Width::x64 : platform::Width::x86;

HRESULT fromStatus(LSTATUS status) noexcept {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Sets one value (the key's default when name is empty) under HKEY_CLASSES_ROOT.
HRESULT setValue(const std::wstring& key, const std::wstring& name,
                 const std::wstring& value) noexcept {
  RegistryKey opened;
  if (const LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                        nullptr, opened.put(), nullptr);
      s != ERROR_SUCCESS) {
    return fromStatus(s);
  }
  return fromStatus(RegSetValueExW(opened.get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

// Makes a key that carries no value (a marker such as Programmable).
HRESULT createKey(const std::wstring& key) noexcept {
  RegistryKey opened;
  return fromStatus(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, opened.put(), nullptr));
}

// The registry views of 64-bit Windows: this process's own, and each width's by
// its flag. Classes and interfaces have one key in each view; ProgIDs and type
// libraries one key that both share. 32-bit Windows has one view, which either
// flag names.
constexpr REGSAM kOwnView = 0;
constexpr REGSAM kEachView[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

RegistryKey openKey(const std::wstring& key, REGSAM view, REGSAM access = KEY_READ) noexcept {
  RegistryKey opened;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, access | view, opened.put()) !=
      ERROR_SUCCESS) {
    return RegistryKey();
  }
  return opened;
}

bool keyExists(const std::wstring& key, REGSAM view = kOwnView) noexcept {
  return openKey(key, view).get() != nullptr;
}

// The key's default value; empty when it has none or the key is not there.
std::wstring defaultValue(const std::wstring& key, REGSAM view = kOwnView) {
  const RegistryKey opened = openKey(key, view);
  if (opened.get() == nullptr) return {};
  wchar_t buffer[256] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(opened.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return buffer;
}

bool sameText(const std::wstring& a, std::string_view b) {
  return _wcsicmp(a.c_str(), wide(b).c_str()) == 0;  // ids and key names are case-blind
}

// The names of the key's subkeys.
std::vector<std::wstring> subkeys(const std::wstring& key, REGSAM view = kOwnView) {
  std::vector<std::wstring> names;
  const RegistryKey opened = openKey(key, view);
  if (opened.get() == nullptr) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name / sizeof name[0];
    if (RegEnumKeyExW(opened.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, size);
  }
  return names;
}

// Removes a key with everything under it, in the view given; a key that is not
// there is no failure. Each subkey is opened by its whole path in that view, so
// the view holds all the way down.
HRESULT removeKey(const std::wstring& key, REGSAM view = kOwnView) {
  if (!keyExists(key, view)) return S_OK;
  HRESULT first = S_OK;
  for (const std::wstring& name : subkeys(key, view)) {
    if (const HRESULT hr = removeKey(key + L"\\" + name, view); SUCCEEDED(first)) first = hr;
  }
  const LSTATUS s = RegDeleteKeyExW(HKEY_CLASSES_ROOT, key.c_str(), view, 0);
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND && SUCCEEDED(first)) first = fromStatus(s);
  return first;
}

// Removes the key when nothing is left in it: no subkey and no value.
HRESULT removeIfEmpty(const std::wstring& key) {
  const RegistryKey opened = openKey(key, kOwnView);
  if (opened.get() == nullptr) return S_OK;
  DWORD keys = 0;
  DWORD values = 0;
  if (RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
      keys != 0 || values != 0) {
    return S_OK;
  }
  return removeKey(key);
}

// A ProgID stays while a class it names is still registered in either view (the
// other width's), or when it now names another class.
bool progIdInUse(const platform::ServerClass& c) {
  const std::wstring named = defaultValue(wide(c.progId) + L"\\CLSID");
  if (!named.empty() && !sameText(named, c.clsid)) return true;
  const std::wstring key = L"CLSID\\" + wide(c.clsid);
  for (const REGSAM view : kEachView) {
    if (keyExists(key, view)) return true;
  }
  return false;
}

// An interface's key belongs to this library when it names this type library and
// version, or no type library at all.
bool interfaceIsOurs(const platform::ServerDescription& d, const std::wstring& key) {
  if (!keyExists(key)) return false;
  const std::wstring lib = defaultValue(key + L"\\TypeLib");
  if (lib.empty()) return true;
  if (!sameText(lib, d.typeLibId)) return false;
  const RegistryKey opened = openKey(key + L"\\TypeLib", kOwnView);
  wchar_t version[64] = {};
  DWORD size = sizeof version - sizeof(wchar_t);
  return opened.get() == nullptr ||
         RegGetValueW(opened.get(), nullptr, L"Version", RRF_RT_REG_SZ, nullptr, version, &size) !=
             ERROR_SUCCESS ||
         sameText(version, d.typeLibVersion);
}

// Removes this width's registration of the type library, and what the widths
// share once neither uses it: the language key when empty, then the version key
// once no language key in it names a file of either width (its FLAGS and HELPDIR
// are no registration of their own), then the library's key when empty. Other
// widths, languages and versions stay. The interfaces' keys, which each width
// has in its own view, go once no file of this width is left.
HRESULT unregisterTypeLib(const platform::ServerDescription& d) {
  const std::wstring version = wide(platform::typeLibVersionKey(d));
  HRESULT first = removeKey(wide(platform::typeLibFileKey(d, kOwnWidth)));
  const auto keep = [&first](HRESULT hr) {
    if (SUCCEEDED(first)) first = hr;
  };
  keep(removeIfEmpty(version + L"\\0"));
  bool anyFile = false;
  bool ownWidthFile = false;
  for (const std::wstring& name : subkeys(version)) {
    if (_wcsicmp(name.c_str(), L"FLAGS") == 0 || _wcsicmp(name.c_str(), L"HELPDIR") == 0) continue;
    for (const std::wstring& sysKind : subkeys(version + L"\\" + name)) {
      anyFile = true;
      if (sameText(sysKind, platform::sysKindKey(kOwnWidth))) ownWidthFile = true;
    }
  }
  if (!anyFile) keep(removeKey(version));
  keep(removeIfEmpty(wide(platform::typeLibKey(d))));
  if (ownWidthFile) return first;
  for (const platform::ServerInterface& i : d.interfaces) {
    const std::wstring key = L"Interface\\" + wide(i.iid);
    if (interfaceIsOurs(d, key)) keep(removeKey(key));
  }
  return first;
}

// Registration answers by HRESULT alone, and only an allocation can fail in it.
HRESULT registrationFailed(const ErrorInfo&) noexcept {
  return E_OUTOFMEMORY;
}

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
        // What an earlier registration left beyond the rows goes first.
        for (const std::string& key : platform::clearedKeys(description, kOwnWidth)) {
          if (const HRESULT hr = removeKey(wide(key)); FAILED(hr)) return hr;
        }
        for (const platform::RegistryRow& row :
             platform::registrationRows(description, kOwnWidth)) {
          const HRESULT hr = row.keyOnly ? createKey(wide(row.key))
                                         : setValue(wide(row.key), wide(row.name),
                                                    row.isModulePath ? path : wide(row.value));
          if (FAILED(hr)) return hr;
        }
        return S_OK;
      },
      registrationFailed);
}

// Removes what registerServer wrote and nothing that another registration still
// uses: the classes' keys in this width's view, then each ProgID that no class
// of either width still holds, then the type library as unregisterTypeLib says.
HRESULT unregisterServer(const platform::ServerDescription& description) noexcept {
  return guarded(
      [&] {
        // Every key goes, so one that fails leaves no more behind than it must.
        HRESULT first = S_OK;
        const auto keep = [&first](HRESULT hr) {
          if (SUCCEEDED(first)) first = hr;
        };
        for (const platform::ServerClass& c : description.classes) {
          keep(removeKey(L"CLSID\\" + wide(c.clsid)));
        }
        for (const platform::ServerClass& c : description.classes) {
          if (!progIdInUse(c)) keep(removeKey(wide(c.progId)));
        }
        if (!description.typeLibId.empty()) keep(unregisterTypeLib(description));
        return first;
      },
      registrationFailed);
}

}  // namespace kp::platform::com
