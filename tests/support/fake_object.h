// A test double for late-bound calls: members are given as functions by name, and
// every call is recorded, so a test can say exactly which members were called.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/variant.h"

namespace kp::test {

class FakeObject final : public platform::Object {
 public:
  using Fn = std::function<platform::Variant(std::span<const platform::Variant>)>;

  // Adds or replaces a member; ids are given in order of addition.
  FakeObject& on(const std::string& name, Fn fn) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name == name) {
        members_[i].fn = std::move(fn);
        return *this;
      }
    }
    members_.push_back({name, std::move(fn)});
    return *this;
  }

  // The default member (dispatch id 0), what reading the object as a value calls.
  FakeObject& onDefault(Fn fn) { return on("", std::move(fn)); }

  // The names of the members called, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  std::string callList() const {
    std::string s;
    for (const auto& c : calls_) s += (s.empty() ? "" : ",") + c;
    return s;
  }
  // The arguments of the last call of a member.
  const std::vector<platform::Variant>& lastArgs(const std::string& name) const {
    return lastArgs_.at(name);
  }

  void addRef() noexcept override { ++refs_; }
  void release() noexcept override {
    if (--refs_ == 0) delete this;
  }
  bool memberId(platform::TextView name, platform::DispId& id) noexcept override {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!members_[i].name.empty() &&
          platform::equalsNoCase(platform::fromUtf8(members_[i].name), name)) {
        id = idOf(i);
        return true;
      }
    }
    return false;
  }
  bool invoke(platform::DispId id, platform::CallKind, std::span<const platform::Variant> args,
              platform::Variant& result, platform::ErrorInfo& error) noexcept override {
    std::size_t i = 0;
    while (i < members_.size() && idOf(i) != id) ++i;
    if (i == members_.size()) {
      error = platform::platformError(platform::errc::kMemberNotFound).info();
      return false;
    }
    const platform::Ref<FakeObject> keep(this);
    auto& m = members_[i];
    calls_.push_back(m.name);
    lastArgs_[m.name] = std::vector<platform::Variant>(args.begin(), args.end());
    try {
      result = m.fn(args);
      return true;
    } catch (const platform::Error& e) {
      error = e.info();
      return false;
    }
  }

 private:
  ~FakeObject() override = default;
  platform::DispId idOf(std::size_t i) const {
    return members_[i].name.empty() ? platform::kDefaultMember
                                    : static_cast<platform::DispId>(i + 1);
  }
  struct Entry {
    std::string name;
    Fn fn;
  };
  std::vector<Entry> members_;
  std::vector<std::string> calls_;
  std::map<std::string, std::vector<platform::Variant>> lastArgs_;
  int refs_ = 0;
};

inline platform::Ref<FakeObject> makeFake() {
  return platform::Ref<FakeObject>(new FakeObject);
}

// A member that answers a fixed value, and one that raises.
inline FakeObject::Fn answer(platform::Variant v) {
  return [v](std::span<const platform::Variant>) { return v; };
}
inline FakeObject::Fn raise(int32_t number) {
  return [number](std::span<const platform::Variant>) -> platform::Variant {
    throw platform::Error(number, u"Fake", u"raised by a test double");
  };
}

}  // namespace kp::test
