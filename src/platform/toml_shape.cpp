// The nesting of TOML text measured by one pass over its characters: strings and
// comments are skipped, dots are counted only where they split a key, and every
// array or inline table adds a level below the key that holds it.
#include "platform/toml_shape.h"

#include <vector>

namespace kp::platform {
namespace {

class ShapeScanner {
 public:
  ShapeScanner(std::string_view text, int maxDepth) : text_(text), max_(maxDepth) {}

  std::optional<std::string> run() {
    if (!lineStart()) return tooDeep();
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        skipString(c);
        continue;
      }
      ++pos_;
      switch (c) {
        case '#':
          skipComment();
          break;
        case '\n':
          if (containers_.empty() && !lineStart()) return tooDeep();
          break;
        case '.':
          if (inKey_) ++keyDots_;
          break;
        case '=':
          if (inKey_ && !endKey()) return tooDeep();
          break;
        case ',':
          if (!containers_.empty() && containers_.back().table) beginKey();
          break;
        case '[':
        case '{':
          if (!open(c == '{')) return tooDeep();
          break;
        case ']':
        case '}':
          if (!containers_.empty()) containers_.pop_back();
          break;
        default:
          break;
      }
    }
    return std::nullopt;
  }

 private:
  struct Container {
    int depth;
    bool table;  // an inline table (keys inside) rather than an array
  };

  std::optional<std::string> tooDeep() const {
    return "nested more than " + std::to_string(max_) + " levels deep";
  }

  int containerDepth() const { return containers_.empty() ? header_ : containers_.back().depth; }

  void beginKey() {
    inKey_ = true;
    keyDots_ = 0;
  }

  bool endKey() {
    inKey_ = false;
    keyDepth_ = keyDots_ + 1;
    return containerDepth() + keyDepth_ <= max_;
  }

  bool open(bool table) {
    const bool inTableContext = containers_.empty() || containers_.back().table;
    const int depth = containerDepth() + (inTableContext ? keyDepth_ : 1);
    containers_.push_back({depth, table});
    if (table) beginKey();
    return depth <= max_;
  }

  // At the start of a top-level line: a table header, or a key. False when the
  // header nests too deep.
  bool lineStart() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '[') return scanHeader();
    beginKey();
    return true;
  }

  bool scanHeader() {
    int dots = 0;
    int brackets = 0;
    while (pos_ < text_.size() && text_[pos_] == '[') {
      ++brackets;
      ++pos_;
    }
    while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        skipString(c);
        continue;
      }
      if (c == '.') ++dots;
      ++pos_;
    }
    // An array of tables ([[a]]) holds its tables one level further down.
    header_ = dots + 1 + (brackets > 1 ? 1 : 0);
    inKey_ = false;
    return header_ <= max_;
  }

  void skipComment() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  // From an opening quote to just past its string; an unterminated string runs to
  // the end of its line (or of the text, when multi-line).
  void skipString(char quote) {
    const bool multi = text_.substr(pos_, 3) == std::string(3, quote);
    pos_ += multi ? 3 : 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\\' && quote == '"') {
        pos_ += 2;
        continue;
      }
      if (c == '\n' && !multi) return;
      if (c == quote && (!multi || text_.substr(pos_, 3) == std::string(3, quote))) {
        pos_ += multi ? 3 : 1;
        // A multi-line string may end in up to two more quotes of its own.
        while (multi && pos_ < text_.size() && text_[pos_] == quote) ++pos_;
        return;
      }
      ++pos_;
    }
  }

 private:
  std::string_view text_;
  int max_;
  std::size_t pos_ = 0;
  std::vector<Container> containers_;
  int header_ = 0;
  bool inKey_ = false;
  int keyDots_ = 0;
  int keyDepth_ = 1;
};

}  // namespace

std::optional<std::string> tomlShapeProblem(std::string_view text, TomlLimits limits) {
  if (text.size() > limits.maxBytes) {
    return "larger than " + std::to_string(limits.maxBytes) + " bytes";
  }
  return ShapeScanner(text, limits.maxDepth).run();
}

}  // namespace kp::platform
