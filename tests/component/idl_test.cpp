// The type library source is the one place member names and dispatch ids are
// written down: the host member tables, the class identifiers and the class
// numbers must agree with it, member by member and in slot order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "component/class_ids.h"
#include "platform/dispatch.h"
#include "pool/pool.h"
#include "pool/pool_support.h"
#include "pool/pooled_object.h"

#ifndef KP_IDL_FILE
#error "KP_IDL_FILE names the type library source"
#endif

namespace kp::pool {
namespace {

using platform::CallKind;

struct IdlMember {
  std::string name;
  int64_t id = 0;
  bool propget = false;
  bool hidden = false;
  int params = 0;    // in or in/out parameters, retval excluded
  int optional = 0;  // of which optional
};

std::string idlText() {
  std::ifstream in(KP_IDL_FILE);
  EXPECT_TRUE(in.good()) << KP_IDL_FILE;
  std::stringstream s;
  s << in.rdbuf();
  // Drop comments so that nothing in them is read as a declaration.
  return std::regex_replace(s.str(), std::regex(R"(//[^\n]*)"), "");
}

bool hasAttribute(const std::string& attrs, const std::string& name) {
  return std::regex_search(attrs, std::regex("(^|[\\s,])" + name + "([\\s,(]|$)"));
}

// The members of `interface name : IDispatch { ... };`, in slot order.
std::vector<IdlMember> idlMembers(const std::string& idl, const std::string& name) {
  std::smatch body;
  const std::regex block("interface\\s+" + name + "\\s*:\\s*IDispatch\\s*\\{([^}]*)\\}");
  EXPECT_TRUE(std::regex_search(idl, body, block)) << name;
  const std::string text = body[1];
  const std::regex member(R"(\[([^\[\]]*)\]\s*HRESULT\s+(\w+)\s*\(([^;]*)\)\s*;)");
  const std::regex param(R"(\[([^\[\]]*)\][^,\[]*)");
  std::vector<IdlMember> out;
  for (std::sregex_iterator it(text.begin(), text.end(), member), end; it != end; ++it) {
    IdlMember m;
    const std::string attrs = (*it)[1];
    m.name = (*it)[2];
    std::smatch id;
    EXPECT_TRUE(std::regex_search(attrs, id, std::regex(R"(id\((0x[0-9A-Fa-f]+|\d+)\))")))
        << m.name;
    m.id = std::stoll(id[1], nullptr, 0);
    m.propget = hasAttribute(attrs, "propget");
    m.hidden = hasAttribute(attrs, "hidden");
    const std::string params = (*it)[3];
    for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
      const std::string pa = (*p)[1];
      if (hasAttribute(pa, "retval")) continue;
      ++m.params;
      if (hasAttribute(pa, "optional")) ++m.optional;
    }
    out.push_back(m);
  }
  return out;
}

// uuid of the declaration `kind name` (library, interface, coclass, enum).
std::string idlUuid(const std::string& idl, const std::string& kind, const std::string& name) {
  const std::regex decl(R"(\[([^\[\]]*)\]\s*)" + kind + "\\s+" + name + "\\b");
  std::smatch m;
  if (!std::regex_search(idl, m, decl)) {
    ADD_FAILURE() << kind << " " << name << " not declared";
    return {};
  }
  std::smatch u;
  const std::string attrs = m[1];
  EXPECT_TRUE(std::regex_search(attrs, u, std::regex(R"(uuid\(([0-9A-Fa-f-]+)\))")));
  return "{" + u[1].str() + "}";
}

template <class T>
void expectTableMatches(const std::vector<IdlMember>& idl,
                        std::span<const platform::Member<T>> table) {
  ASSERT_EQ(idl.size(), table.size());
  for (std::size_t i = 0; i < idl.size(); ++i) {
    SCOPED_TRACE(idl[i].name);
    EXPECT_EQ(platform::toUtf8(table[i].name), idl[i].name);
    EXPECT_EQ(static_cast<uint32_t>(table[i].id), static_cast<uint32_t>(idl[i].id));
    EXPECT_EQ(table[i].kind, idl[i].propget ? CallKind::PropertyGet : CallKind::Method);
    EXPECT_EQ(table[i].hidden, idl[i].hidden);
  }
}

TEST(TypeLibrarySource, PoolMemberTableMatches) {
  const std::string idl = idlText();
  expectTableMatches(idlMembers(idl, "_Pool"), Pool::members());
}

TEST(TypeLibrarySource, PooledObjectMemberTableMatches) {
  const std::string idl = idlText();
  expectTableMatches(idlMembers(idl, "_PooledObject"), PooledObject::members());
}

// Each member takes as many arguments as the type library declares, and no more.
TEST(TypeLibrarySource, ArgumentCountsMatch) {
  const std::string idl = idlText();
  const PoolRef pool = test::newPool();  // locked: the count is checked before the gate
  const EntryRef entry = platform::make<PooledObject>();
  const std::pair<platform::Object*, std::vector<IdlMember>> faces[] = {
      {pool.get(), idlMembers(idl, "_Pool")},
      {entry.get(), idlMembers(idl, "_PooledObject")},
  };
  const std::vector<platform::Variant> args(8, platform::Variant::fromLong(0));
  for (const auto& [object, members] : faces) {
    for (const auto& m : members) {
      SCOPED_TRACE(m.name);
      const auto kind = m.propget ? CallKind::PropertyGet : CallKind::Method;
      const auto id = static_cast<platform::DispId>(m.id);
      platform::Variant result;
      platform::ErrorInfo error;
      const std::size_t max = static_cast<std::size_t>(m.params);
      EXPECT_FALSE(object->invoke(id, kind, std::span(args).first(max + 1), result, error));
      EXPECT_EQ(error.number, platform::errc::kWrongArgumentCount);
      const std::size_t min = static_cast<std::size_t>(m.params - m.optional);
      if (min > 0) {
        error = {};
        EXPECT_FALSE(object->invoke(id, kind, std::span(args).first(min - 1), result, error));
        EXPECT_EQ(error.number, platform::errc::kWrongArgumentCount);
      }
    }
  }
}

TEST(TypeLibrarySource, IdentifiersMatchTheClassIdHeader) {
  const std::string idl = idlText();
  struct Case {
    const char* kind;
    const char* name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"library", "KpPoolManager", component::kLibId},
      {"interface", "_Pool", component::kIidPool},
      {"coclass", "Pool", component::kClsidPool},
      {"interface", "_PooledObject", component::kIidPooledObject},
      {"coclass", "PooledObject", component::kClsidPooledObject},
      {"enum", "enumMessages", component::kGuidEnumMessages},
      {"enum", "enumInterfaceIdentifiers", component::kGuidEnumInterfaceIdentifiers},
  };
  std::map<std::string, int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = idlUuid(idl, c.kind, c.name);
    EXPECT_EQ(uuid, c.expected);
    ++seen[uuid];
  }
  EXPECT_EQ(seen.size(), std::size(cases)) << "every identifier is distinct";
}

TEST(TypeLibrarySource, EntriesAreInPublishedOrderWithTheirAttributes) {
  const std::string idl = idlText();
  const char* entries[] = {"interface _Pool :",         "coclass Pool ",
                           "interface _PooledObject :", "coclass PooledObject ",
                           "enum enumMessages ",        "enum enumInterfaceIdentifiers "};
  std::size_t last = 0;
  for (const char* e : entries) {
    SCOPED_TRACE(e);
    const std::size_t at = idl.find(e);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }
  for (const char* face : {"_Pool", "_PooledObject"}) {
    SCOPED_TRACE(face);
    const std::regex decl(R"(\[([^\[\]]*)\]\s*interface\s+)" + std::string(face) + R"(\s*:)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(idl, m, decl));
    for (const char* attr : {"dual", "hidden", "nonextensible", "oleautomation"}) {
      EXPECT_TRUE(hasAttribute(m[1], attr)) << attr;
    }
  }
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(idl, m, std::regex(R"(\[([^\[\]]*)\]\s*coclass\s+PooledObject\b)")));
  EXPECT_TRUE(hasAttribute(m[1], "noncreatable"));
  ASSERT_TRUE(std::regex_search(idl, m, std::regex(R"(\[([^\[\]]*)\]\s*coclass\s+Pool\b)")));
  EXPECT_FALSE(hasAttribute(m[1], "noncreatable"));
  EXPECT_TRUE(std::regex_search(idl, std::regex(R"(library\s+KpPoolManager)")));
  EXPECT_TRUE(std::regex_search(idl, std::regex(R"(version\(1\.0\))")));
}

TEST(TypeLibrarySource, EnumValuesMatchTheClassNumbers) {
  const std::string idl = idlText();
  const std::pair<const char*, int32_t> values[] = {
      {"eMsg_ComponentFailedToStart", component::eMsg_ComponentFailedToStart},
      {"eInterfaceID_Empty", component::eInterfaceID_Empty},
      {"eInterfaceID_Pool", component::eInterfaceID_Pool},
      {"eInterfaceID_PooledObject", component::eInterfaceID_PooledObject},
  };
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(idl, m, std::regex(std::string(name) + R"(\s*=\s*(\d+))")));
    EXPECT_EQ(std::stoi(m[1]), value);
  }
  EXPECT_EQ(component::eInterfaceID_Pool, Pool::kClassId);
  EXPECT_EQ(component::eInterfaceID_PooledObject, PooledObject::kClassId);
  EXPECT_EQ(component::eMsg_ComponentFailedToStart, security::errors::kComponentFailedToStart);
  EXPECT_EQ(security::startupFailure().number() - platform::kObjectErrorBase,
            component::eMsg_ComponentFailedToStart);
}

}  // namespace
}  // namespace kp::pool
