// The nesting bound on TOML text: deep shapes are refused before a parser recurses
// into them, while deep-looking text that nests nothing (floats, quoted dots,
// comments, strings full of brackets) passes.
#include "platform/toml_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace kp::platform {
namespace {

// Joins n copies of s; with n of zero the result is empty.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The size cap is 1048576 bytes and the depth limit 8. The longest case below is about 100000
// bytes, so its refusal comes from depth and not from size.
constexpr TomlLimits kLimits{1 << 20, 8};

struct ShapeCase {
  const char* what;
  std::string text;
  bool refused;
};

TEST(TomlShape, RefusesDeepNestingAndPassesFlatText) {
  // Seven "a." and a "b" make 8 key parts and pass, while eight make 9 and are refused. In an
  // array-of-tables header 8 parts are already too many, as the array adds a level. Header and key
  // add up: 4 parts in [a.b.c.d] and 5 in the key below give 9.
  const ShapeCase cases[] = {
      {"dotted key of 50000 parts", "format = 1\n" + repeat("a.", 50000) + "b = 1", true},
      {"dotted key at the limit", repeat("a.", 7) + "b = 1", false},
      {"dotted key one past the limit", repeat("a.", 8) + "b = 1", true},
      {"table header", "[" + repeat("a.", 20) + "b]\n", true},
      {"array-of-tables header", "[[" + repeat("a.", 7) + "b]]\n", true},
      {"key below a header", "[a.b.c.d]\n" + repeat("k.", 4) + "v = 1\n", true},
      {"nested arrays", "x = " + repeat("[", 9) + repeat("]", 9), true},
      {"nested arrays over lines", "x = [\n" + repeat("[\n", 8) + repeat("]\n", 9), true},
      {"nested inline tables", "x = " + repeat("{a=", 9) + "1" + repeat("}", 9), true},
      {"many floats in one array", "x = [" + repeat("1.5, ", 500) + "2.5]", false},
      {"dots in a quoted key", "\"" + repeat("a.", 50) + "\" = 1", false},
      {"dots in a literal key", "'" + repeat("a.", 50) + "' = 1", false},
      {"dots and brackets in a comment", "# " + repeat("a.[{", 50) + "\nx = 1", false},
      {"brackets in a string value", "x = \"" + repeat("[{", 50) + "\"", false},
      {"brackets in a multi-line string", "x = '''\n" + repeat("[\n", 50) + "'''\ny = 1", false},
      {"escaped quote in a string", "x = \"\\\"" + repeat("[", 20) + "\"\ny = 2", false},
      {"a settings file's shape",
       "format = 1\n[text_cipher]\ncode_low = 32\nkey_first = \"00ff\"\n"
       "[handshake]\nreference_time = 2004-09-17T06:41:23.5\n",
       false},
      {"registration records", "[classes.\"{0-1-2}\"]\nserver = \"/a/b.so\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto problem = tomlShapeProblem(c.text, kLimits);
    // If a flat text is refused, the message prints the reason that was given.
    EXPECT_EQ(problem.has_value(), c.refused) << problem.value_or("");
    if (c.refused) {
      EXPECT_EQ(*problem, "nested more than 8 levels deep");
    }
  }
}

TEST(TomlShape, RefusesTextPastTheSizeCap) {
  const std::string text = "x = \"" + std::string(100, 'a') + "\"";
  // The text is 106 bytes: 5 before the letters, 100 letters and the closing quote. A cap of 106
  // accepts it and a cap of 105 refuses it, so the cap is inclusive.
  EXPECT_EQ(tomlShapeProblem(text, {text.size(), 8}), std::nullopt);
  EXPECT_EQ(tomlShapeProblem(text, {text.size() - 1, 8}),
            "larger than " + std::to_string(text.size() - 1) + " bytes");
}

}  // namespace
}  // namespace kp::platform
