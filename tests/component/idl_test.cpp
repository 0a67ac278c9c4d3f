// The type library source, as the generator writes it out (kp/idl_source.h): the
// member tables hold its members in its slot order and take as many arguments as
// it declares, its entries keep their published order and attributes, and the
// class numbers and the start-up error are its enum values.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "component/class_ids.h"
#include "kp/idl_source.h"
#include "platform/dispatch.h"
#include "pool/pool.h"
#include "pool/pool_support.h"
#include "pool/pooled_object.h"

namespace kp::pool {
namespace {

using platform::CallKind;
namespace source = idl::source;

// Matches on the name alone and ignores the value, so it suits flags such as "hidden". A check
// that depends on a value, like the library version below, needs its own loop.
bool hasAttribute(std::span<const source::Attribute> attrs, std::string_view name) {
  return std::any_of(attrs.begin(), attrs.end(), [&](const auto& a) { return a.name == name; });
}

// The member's id(...) as a dispatch id.
platform::DispId idOf(const source::Member& m) {
  // Base 0 lets the text be decimal or 0x-prefixed hex. Parsing as long long leaves room for ids
  // with the top bit set: 0x80000001 does not fit a signed 32-bit integer, and std::stoi would
  // throw on it.
  for (const auto& a : m.attrs) {
    if (a.name == "id")
      return static_cast<platform::DispId>(std::stoll(std::string(a.value), nullptr, 0));
  }
  // ADD_FAILURE records the failure without leaving the function, so a value must still be
  // returned and the caller carries on with id 0.
  ADD_FAILURE() << m.name << " has no id";
  return 0;
}

const source::Entry& entry(std::string_view kind, std::string_view name) {
  for (const source::Entry& e : source::kLibrary.entries) {
    if (e.kind == kind && e.name == name) return e;
  }
  ADD_FAILURE() << kind << " " << name << " not declared";
  // Static because the function returns a reference that must outlive the call. The empty entry
  // has no members or attributes, so callers that loop over it do nothing more after the recorded
  // failure.
  static const source::Entry kNone{};
  return kNone;
}

// The rows are listed by hand in slot order; each must sit where the source
// declares its member.
template <class T>
void expectTableMatches(std::string_view face, std::span<const platform::Member<T>> table) {
  const source::Entry& e = entry("interface", face);
  // Must be fatal: the loop indexes the table by the source's member count, and a shorter table
  // would be read past its end.
  ASSERT_EQ(e.members.size(), table.size());
  for (std::size_t i = 0; i < e.members.size(); ++i) {
    const source::Member& m = e.members[i];
    SCOPED_TRACE(m.name);
    EXPECT_EQ(platform::toUtf8(table[i].name), m.name);
    // Both sides are compared as 32-bit patterns, so an id written as unsigned hex equals the same
    // bits held as a negative number.
    EXPECT_EQ(static_cast<uint32_t>(table[i].id), static_cast<uint32_t>(idOf(m)));
    EXPECT_EQ(table[i].kind,
              hasAttribute(m.attrs, "propget") ? CallKind::PropertyGet : CallKind::Method);
    EXPECT_EQ(table[i].hidden, hasAttribute(m.attrs, "hidden"));
  }
}

// The row type is deduced from the argument, so members() has to return the span type itself;
// deduction would not convert an array or vector.
TEST(TypeLibrarySource, PoolMemberTableMatches) {
  expectTableMatches("_Pool", Pool::members());
}

TEST(TypeLibrarySource, PooledObjectMemberTableMatches) {
  expectTableMatches("_PooledObject", PooledObject::members());
}

// Each member takes as many arguments as the type library declares, and no more.
TEST(TypeLibrarySource, ArgumentCountsMatch) {
  const PoolRef pool = test::newPool();  // locked: the count is checked before the gate
  const EntryRef entryObject = platform::make<PooledObject>();
  // The table below holds plain pointers, so these two references must stay in scope until the
  // loop ends.
  const std::pair<platform::Object*, std::string_view> faces[] = {
      {pool.get(), "_Pool"},
      {entryObject.get(), "_PooledObject"},
  };
  // Eight arguments cover members of up to seven parameters, since one too many is also passed.
  // Taking first() beyond the vector's size is undefined, so a longer member needs more here.
  const std::vector<platform::Variant> args(8, platform::Variant::fromLong(0));
  for (const auto& [object, face] : faces) {
    for (const source::Member& m : entry("interface", face).members) {
      SCOPED_TRACE(m.name);
      int params = 0;
      int optional = 0;
      for (const source::Param& p : m.params) {
        // The retval parameter comes back through the result and is not counted as an argument.
        if (hasAttribute(p.attrs, "retval")) continue;
        ++params;
        if (hasAttribute(p.attrs, "optional")) ++optional;
      }
      const auto kind = hasAttribute(m.attrs, "propget") ? CallKind::PropertyGet : CallKind::Method;
      const platform::DispId dispId = idOf(m);
      platform::Variant result;
      platform::ErrorInfo error;
      // With two parameters, one of them optional, max is 2 and min is 1: the calls pass three
      // arguments and then none, and both must be refused.
      const std::size_t max = static_cast<std::size_t>(params);
      EXPECT_FALSE(object->invoke(dispId, kind, std::span(args).first(max + 1), result, error));
      EXPECT_EQ(error.number, platform::errc::kWrongArgumentCount);
      const std::size_t min = static_cast<std::size_t>(params - optional);
      // With no required argument there is no call with too few, and min - 1 would wrap round to a
      // huge unsigned count.
      if (min > 0) {
        // Cleared so that the number left by the first call cannot satisfy the second check.
        error = {};
        EXPECT_FALSE(object->invoke(dispId, kind, std::span(args).first(min - 1), result, error));
        EXPECT_EQ(error.number, platform::errc::kWrongArgumentCount);
      }
    }
  }
}

TEST(TypeLibrarySource, EntriesAreInPublishedOrderWithTheirAttributes) {
  const std::pair<std::string_view, std::string_view> entries[] = {
      {"interface", "_Pool"},      {"coclass", "Pool"},      {"interface", "_PooledObject"},
      {"coclass", "PooledObject"}, {"enum", "enumMessages"}, {"enum", "enumInterfaceIdentifiers"}};
  // Fatal, because the loop below indexes the source's entries by the length of this list.
  ASSERT_EQ(source::kLibrary.entries.size(), std::size(entries));
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    SCOPED_TRACE(entries[i].second);
    EXPECT_EQ(source::kLibrary.entries[i].kind, entries[i].first);
    EXPECT_EQ(source::kLibrary.entries[i].name, entries[i].second);
  }
  for (const char* face : {"_Pool", "_PooledObject"}) {
    SCOPED_TRACE(face);
    for (const char* attr : {"dual", "hidden", "nonextensible", "oleautomation"}) {
      EXPECT_TRUE(hasAttribute(entry("interface", face).attrs, attr)) << attr;
    }
  }
  EXPECT_TRUE(hasAttribute(entry("coclass", "PooledObject").attrs, "noncreatable"));
  EXPECT_FALSE(hasAttribute(entry("coclass", "Pool").attrs, "noncreatable"));
  EXPECT_EQ(source::kLibrary.name, "KpPoolManager");
  bool version = false;
  for (const auto& a : source::kLibrary.attrs)
    version = version || (a.name == "version" && a.value == "1.0");
  EXPECT_TRUE(version);
}

TEST(TypeLibrarySource, EnumValuesMatchTheClassNumbers) {
  const std::pair<const char*, int32_t> values[] = {
      {"eMsg_ComponentFailedToStart", component::eMsg_ComponentFailedToStart},
      {"eInterfaceID_Empty", component::eInterfaceID_Empty},
      {"eInterfaceID_Pool", component::eInterfaceID_Pool},
      {"eInterfaceID_PooledObject", component::eInterfaceID_PooledObject},
  };
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    const source::Value* found = nullptr;
    for (const source::Entry& e : source::kLibrary.entries) {
      for (const source::Value& v : e.values) {
        // Both loops go by reference, so the pointer refers to the library's own data and stays
        // valid after them. The search covers the values of every entry and does not stop at a
        // match.
        if (v.name == name) found = &v;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, value);
  }
  // The loop tied the source's values to the component constants; these checks tie those constants
  // to the numbers the classes and the security code use.
  EXPECT_EQ(component::eInterfaceID_Pool, Pool::kClassId);
  EXPECT_EQ(component::eInterfaceID_PooledObject, PooledObject::kClassId);
  EXPECT_EQ(component::eMsg_ComponentFailedToStart, security::errors::kComponentFailedToStart);
  // The raised number includes the object error base, which is subtracted to get back the bare
  // enum value.
  EXPECT_EQ(security::startupFailure().number() - platform::kObjectErrorBase,
            component::eMsg_ComponentFailedToStart);
}

}  // namespace
}  // namespace kp::pool
