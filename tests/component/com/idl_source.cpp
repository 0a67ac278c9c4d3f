// Reads the type library source with regular expressions: enough for the shapes
// the component's source uses, and loud when a part is not found.
#include "idl_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace kp::test {
namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Text of blanks alone gives an empty string; past this line a last non-blank character surely
  // exists.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Makes spellings of a type comparable: "long *" and "long*" both become "long*".
std::string withoutBlanks(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return std::isspace(c) != 0; }), s.end());
  return s;
}

// "uuid(...), version(1.0), hidden": split at the commas outside parentheses.
IdlAttributes attributes(const std::string& text) {
  IdlAttributes out;
  int depth = 0;
  std::string item;
  // Stores the collected item and empties it for the next one. A name that comes twice keeps its
  // last value.
  auto flush = [&] {
    const std::string a = trim(item);
    item.clear();
    // Skips the nothing left by an empty list or a trailing comma.
    if (a.empty()) return;
    const auto open = a.find('(');
    if (open == std::string::npos) {
      out[a] = "";
    } else {
      // Cuts at the last closing parenthesis, so inner ones stay in the value: helpstring("a (b)")
      // gives "a (b)" with its quotes.
      out[trim(a.substr(0, open))] = trim(a.substr(open + 1, a.rfind(')') - open - 1));
    }
  };
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      flush();
    } else {
      item.push_back(c);
    }
  }
  // The last item has no comma after it, so it is stored here.
  flush();
  return out;
}

std::vector<IdlMember> members(const std::string& body) {
  const std::regex member(R"(\[([^\[\]]*)\]\s*(\w+)\s+(\w+)\s*\(([^;]*)\)\s*;)");
  // The type group grows only as far as it must: in "long *p" it takes "long *" and leaves p as
  // the name. A parameter without an attribute block is not matched.
  const std::regex param(R"(\[([^\[\]]*)\]\s*(\w+[\s*]*?)\s*(\w+)\s*(,|$))");
  std::vector<IdlMember> out;
  for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it) {
    IdlMember m{attributes((*it)[1]), (*it)[2], (*it)[3], {}};
    // The regex iterators point into this string, so it must be a named copy that lives as long as
    // the loop; the bodies in readIdl are copied for the same reason.
    const std::string params = (*it)[4];
    for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
      m.params.push_back({attributes((*p)[1]), withoutBlanks((*p)[2]), (*p)[3]});
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

// Tests for the key and not its value, since a bare flag is stored with an empty text.
bool has(const IdlAttributes& attrs, const std::string& name) {
  return attrs.count(name) != 0;
}

IdlLibrary readIdl(const std::string& path) {
  std::ifstream in(path);
  // Not fatal, because a function that returns a value cannot use ASSERT. With an unreadable file
  // the text is empty, and the checks for the library and the entries fail as well.
  EXPECT_TRUE(in.good()) << path;
  std::stringstream s;
  s << in.rdbuf();
  // Comments out, so that nothing in them is read as a declaration.
  const std::string idl = std::regex_replace(s.str(), std::regex(R"(//[^\n]*)"), "");

  IdlLibrary lib;
  std::smatch m;
  if (std::regex_search(idl, m, std::regex(R"(\[([^\[\]]*)\]\s*library\s+(\w+))"))) {
    lib.attrs = attributes(m[1]);
    lib.name = m[2];
  } else {
    ADD_FAILURE() << "no library declared in " << path;
  }

  // Interfaces and classes are found in one pass and enums in a second, so each entry keeps its
  // offset. Offsets found as 100, 400 and then 200 are sorted back to 100, 200, 400.
  std::vector<std::pair<std::ptrdiff_t, IdlEntry>> found;
  // The body ends at the first closing brace, so a declaration must not hold nested braces. The
  // base is optional and comes out empty where none is written.
  const std::regex typeDecl(
      R"(\[([^\[\]]*)\]\s*(interface|coclass)\s+(\w+)\s*(?::\s*(\w+)\s*)?\{([^}]*)\})");
  for (std::sregex_iterator it(idl.begin(), idl.end(), typeDecl), end; it != end; ++it) {
    IdlEntry e{(*it)[2], (*it)[3], attributes((*it)[1]), (*it)[4], {}, {}, {}};
    const std::string body = (*it)[5];
    if (e.kind == "interface") {
      e.members = members(body);
    } else {
      const std::regex face(R"(\[([^\[\]]*)\]\s*interface\s+(\w+)\s*;)");
      for (std::sregex_iterator f(body.begin(), body.end(), face); f != end; ++f) {
        e.faces.emplace_back(attributes((*f)[1]), (*f)[2]);
      }
    }
    found.emplace_back(it->position(0), std::move(e));
  }
  const std::regex enumDecl(R"(typedef\s*\[([^\[\]]*)\]\s*enum\s+(\w+)\s*\{([^}]*)\})");
  for (std::sregex_iterator it(idl.begin(), idl.end(), enumDecl), end; it != end; ++it) {
    IdlEntry e{"enum", (*it)[2], attributes((*it)[1]), "", {}, {}, {}};
    const std::string body = (*it)[3];
    // A constant without a written number gives no pair; nothing is counted up for it.
    const std::regex value(R"((\w+)\s*=\s*(-?\d+))");
    for (std::sregex_iterator v(body.begin(), body.end(), value); v != end; ++v) {
      e.values.emplace_back((*v)[1], static_cast<int32_t>(std::stol((*v)[2])));
    }
    found.emplace_back(it->position(0), std::move(e));
  }
  // Compares offsets alone, as the entries themselves have no order.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [at, e] : found) lib.entries.push_back(std::move(e));
  EXPECT_FALSE(lib.entries.empty()) << "no entries declared in " << path;
  return lib;
}

}  // namespace kp::test
