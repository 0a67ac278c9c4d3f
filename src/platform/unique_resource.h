// UniqueResource<Traits>: the one owner of a system resource (a string, a variant,
// an interface pointer, a handle, a descriptor, a lent description). The traits
// say what is held and how it is given back; the owner does the rest: it frees
// what it holds when it ends, moves, and hands the resource out for good on
// detach(). Each kind of resource is a traits struct of a few lines.
//
// Traits:
//   using Handle = ...;                      what is held (a pointer, a number, a small struct)
//   static Handle invalid() noexcept;        the value that owns nothing
//   static void close(Handle h) noexcept;    gives h back; never called with invalid()
// and optionally:
//   static bool isValid(const Handle& h) noexcept;  when h != invalid() cannot say it
//   static void addRef(Handle h) noexcept;          for counted resources: copies add
//                                                   a reference of their own
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

namespace kp::platform {

namespace detail {
template <class Traits>
concept ValidityTraits = requires(const typename Traits::Handle& h) {
  { Traits::isValid(h) } -> std::same_as<bool>;
};
template <class Traits>
concept CountedTraits = requires(typename Traits::Handle h) {
  Traits::addRef(h);
};
}  // namespace detail

template <class Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;
  // get() hands out small handles by value, anything larger as a view of the one held.
  using View = std::conditional_t<std::is_scalar_v<Handle>, Handle, const Handle&>;
  static constexpr bool kCounted = detail::CountedTraits<Traits>;

  UniqueResource() noexcept = default;
  // Takes ownership of h (invalid() allowed: nothing held).
  explicit UniqueResource(Handle h) noexcept : h_(h) {}

  // A counted resource is copied by adding a reference; any other is moved only.
  UniqueResource(const UniqueResource& o) noexcept requires kCounted : h_(o.h_) {
    if (isValid(h_)) Traits::addRef(h_);
  }
  UniqueResource(const UniqueResource&) requires(!kCounted) = delete;
  UniqueResource& operator=(const UniqueResource& o) noexcept requires kCounted {
    if (this != &o) {
      if (isValid(o.h_)) Traits::addRef(o.h_);
      reset(o.h_);
    }
    return *this;
  }
  UniqueResource& operator=(const UniqueResource&) requires(!kCounted) = delete;

  UniqueResource(UniqueResource&& o) noexcept : h_(o.detach()) {}
  UniqueResource& operator=(UniqueResource&& o) noexcept {
    if (this != &o) reset(o.detach());
    return *this;
  }
  ~UniqueResource() { reset(); }

  // Gives back what is held, if anything, and takes ownership of h.
  void reset(Handle h = Traits::invalid()) noexcept {
    const Handle old = std::exchange(h_, h);
    if (isValid(old)) Traits::close(old);
  }
  // Hands what is held to the caller, who then gives it back; nothing is held after.
  [[nodiscard]] Handle detach() noexcept { return std::exchange(h_, Traits::invalid()); }
  // What is held, still owned here.
  View get() const noexcept { return h_; }
  // Gives back what is held and gives the address for an out parameter, whose
  // resource this holder then owns.
  Handle* put() noexcept {
    reset();
    return &h_;
  }

  bool valid() const noexcept { return isValid(h_); }
  explicit operator bool() const noexcept { return isValid(h_); }

  void swap(UniqueResource& o) noexcept { std::swap(h_, o.h_); }

 private:
  static bool isValid(const Handle& h) noexcept {
    if constexpr (detail::ValidityTraits<Traits>) {
      return Traits::isValid(h);
    } else {
      return h != Traits::invalid();
    }
  }

  Handle h_ = Traits::invalid();
};

}  // namespace kp::platform
