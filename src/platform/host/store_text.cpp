// The store's text cut at its headers, and the guesses at what a piece that does
// not parse meant: one broken record never takes the rest with it.
#include "platform/host/store_text.h"

#include "platform/host/store_files.h"
#include "platform/toml_shape.h"

namespace kp::platform::host {
namespace {

// A path for a shell command, in single quotes.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

[[noreturn]] void corrupt(const std::string& path, const std::string& why) {
  throw RegistryError("registration store " + path + " is corrupt: " + why);
}

bool knownSection(std::string_view name) {
  return std::find(kSections.begin(), kSections.end(), name) != kSections.end();
}

std::string_view trimmedStart(std::string_view line) {
  const std::size_t at = line.find_first_not_of(" \t");
  // An all-blank line gives an empty view, so callers test for that before they look at t[0].
  return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

bool blank(std::string_view line) {
  const std::string_view t = trimmedStart(line);
  return t.empty() || t[0] == '\n' || t[0] == '\r';
}

bool blankOrComment(std::string_view line) {
  return blank(line) || trimmedStart(line)[0] == '#';
}

std::vector<Chunk> chunksOf(std::string_view text) {
  std::vector<Chunk> chunks(1);
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Without a further line break, find gives npos and the minimum settles on the last character:
    // in "a\nb" the lines end at 2 and 3. The lines are views into text, which must outlive the
    // chunks.
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const TextLine line{text.substr(at, end - at), ++number};
    at = end;
    const std::string_view t = trimmedStart(line.text);
    if (!t.empty() && t[0] == '[') {
      chunks.push_back({line, {}});
    } else {
      chunks.back().body.push_back(line);
    }
  }
  return chunks;
}

std::string withLineBreak(std::string_view text) {
  std::string out(text);
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

std::string chunkText(const Chunk& chunk) {
  std::size_t last = chunk.body.size();
  while (last > 0 && blank(chunk.body[last - 1].text)) --last;
  // The chunk must have a header, so the headerless first chunk that chunksOf always returns may
  // not be passed here.
  std::string out = withLineBreak(chunk.header->text);
  for (std::size_t i = 0; i < last; ++i) out += withLineBreak(chunk.body[i].text);
  return out;
}

std::string sectionGuess(std::string_view header) {
  // Expects the opening bracket to be there, as in each header chunksOf cuts; on a blank line
  // substr(1) would throw.
  std::string_view t = trimmedStart(header).substr(1);
  t = trimmedStart(t);
  if (!t.empty() && (t[0] == '"' || t[0] == '\'')) t.remove_prefix(1);
  for (const std::string_view name : kSections) {
    // The name must end the text or be followed by a delimiter, so [class."{ gives "class" while
    // [classes] gives nothing.
    if (t.substr(0, name.size()) == name &&
        (t.size() == name.size() ||
         std::string_view(".]\"' \t").find(t[name.size()]) != std::string_view::npos)) {
      return std::string(name);
    }
  }
  return {};
}

std::string keyGuess(std::string_view line) {
  std::string_view t = trimmedStart(line);
  t = t.substr(0, std::min(t.find('='), t.size()));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
    const char quote = t[0];
    t.remove_prefix(1);
    // The closing quote goes only if it matches the opening one, so both "abc" = 1 and the broken
    // "abc = 1 give abc.
    if (!t.empty() && t.back() == quote) t.remove_suffix(1);
  }
  return std::string(t);
}

[[noreturn]] void refuseWhole(const std::string& path, std::string_view text,
                              const std::string& problem) {
  if (text.size() > kMaxStoreBytes) {
    corrupt(path, problem +
                      "; no reader or writer takes it: set it aside and register the "
                      "libraries again (mv " +
                      shellQuoted(path) + " " + shellQuoted(path + ".bad") + ")");
  }
  // The line too deep alone, else the record (a header and its lines) too deep.
  const auto remove = [&](std::size_t first, std::size_t last) {
    // The address for sed: "7" for one line, "7,12" for a range. As corrupt throws, the first
    // place found ends the search.
    const std::string lines =
        std::to_string(first) + (first == last ? std::string() : "," + std::to_string(last));
    const std::string where =
        first == last ? "line " + std::to_string(first)
                      : "lines " + std::to_string(first) + " to " + std::to_string(last);
    corrupt(path, problem + ", at " + where +
                      "; no reader or writer takes it: remove it (sed -i '" + lines + "d' " +
                      shellQuoted(path) + ")");
  };
  const TomlLimits limits{kMaxStoreBytes, kMaxStoreDepth};
  const std::vector<Chunk> chunks = chunksOf(text);
  // Single lines are tried across the whole text before any record, so that one bad line costs
  // only itself and not the record around it.
  for (const Chunk& c : chunks) {
    if (c.header && tomlShapeProblem(withLineBreak(c.header->text), limits)) {
      remove(c.header->number, c.header->number);
    }
    for (const TextLine& line : c.body) {
      if (tomlShapeProblem(withLineBreak(line.text), limits)) remove(line.number, line.number);
    }
  }
  for (const Chunk& c : chunks) {
    // Here each line passed alone, but nesting can build up across lines, as in an array opened
    // over several. A header without lines was already tested above. The range runs to the last
    // body line, including trailing blank lines that chunkText leaves out.
    if (c.header && !c.body.empty() && tomlShapeProblem(chunkText(c), limits)) {
      remove(c.header->number, c.body.back().number);
    }
  }
  // No single place was found to blame, so the problem is raised without a repair command.
  corrupt(path, problem);
}

}  // namespace kp::platform::host
