// What every object of the component has, whichever binding gives it its outside
// face: the one reference count, the live-object count that answers whether the
// library may unload, the thread it belongs to, and the slot for its one face.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/object.h"

namespace kp::platform {

// Objects of this library alive now, and class-factory locks held: together they
// answer whether the library may be unloaded.
int32_t liveObjects() noexcept;
int32_t serverLocks() noexcept;
void lockServer(bool lock) noexcept;

// The outside face a binding gives a core object (the COM object that implements
// its dual interface). The core object only keeps the slot; the binding makes,
// counts and ends faces.
class Face {
 protected:
  Face() = default;
  ~Face() = default;
  Face(const Face&) = default;
  Face& operator=(const Face&) = default;
};

namespace detail {
// A token of the calling thread, equal only for calls on one thread while it
// lives; provided by the binding (binding.h names where). On Windows it is the
// address of the thread's own block, where a thread-local costs a lookup through
// the compiler's emulation.
const void* currentThread() noexcept;
}  // namespace detail

class CoreObject : public Object {
 public:
  CoreObject(const CoreObject&) = delete;
  CoreObject& operator=(const CoreObject&) = delete;

  void addRef() noexcept final { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept final {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  CoreObject* core() noexcept final { return this; }

  // The object's one outside face, or null before it first goes out. Not owned:
  // the binding sets it when it makes the face and clears it when the face ends.
  Face* face() const noexcept { return face_; }
  void setFace(Face* face) noexcept { face_ = face; }

  // An object lives in the apartment of the thread that made it; a call from any
  // other thread would race with that thread. Raises the wrong-thread error.
  void checkThread() const { checkThread(detail::currentThread()); }
  // The same, for a binding that reads the calling thread's token itself.
  void checkThread(const void* caller) const {
    if (caller != thread_) raiseWrongThread();
  }
  bool onOwnThread() const noexcept { return detail::currentThread() == thread_; }

  int32_t refCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  // Inline, so that only the code that makes core objects reaches the binding for
  // the thread token, never the platform library itself.
  CoreObject() noexcept : thread_(detail::currentThread()) { countLive(true); }
  ~CoreObject() override;

 private:
  static void countLive(bool made) noexcept;
  [[noreturn]] static void raiseWrongThread();

  std::atomic<int32_t> refs_{0};
  Face* face_ = nullptr;
  const void* const thread_;
};

}  // namespace kp::platform
