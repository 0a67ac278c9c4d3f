// The registration store's text cut into records: at every table header, with
// the guesses at what a header or a line that does not parse meant to name, and
// the refusal of a text no reader takes whole.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp::platform::host {

// The tables of the store.
inline constexpr std::array<std::string_view, 4> kSections{"class", "progid", "typelib",
                                                           "interface"};

bool knownSection(std::string_view name);

// One line of the text, with its line break when it has one.
struct TextLine {
  std::string_view text;
  std::size_t number;  // from 1
};

// A table header and the lines under it, up to the next header; the top of the
// file has no header.
struct Chunk {
  std::optional<TextLine> header;
  std::vector<TextLine> body;
};

std::string_view trimmedStart(std::string_view line);
bool blank(std::string_view line);
bool blankOrComment(std::string_view line);

// Cut at every line that opens with "[": in a store's text a header always does,
// and nothing else at the start of a line does, so one broken string or bracket
// cannot carry the cut past its own record.
std::vector<Chunk> chunksOf(std::string_view text);

std::string withLineBreak(std::string_view text);

// The header and its lines as they stand, without the blank lines at the end
// (the writer puts its own between tables).
std::string chunkText(const Chunk& chunk);

// The table a header that does not parse seems to open ("class" for
// [class."{...), or "" when it names none of the store's.
std::string sectionGuess(std::string_view header);

// The key of a line that does not parse, as far as it can be told.
std::string keyGuess(std::string_view line);

// Raises RegistryError: the store at path is corrupt, for why.
[[noreturn]] void corrupt(const std::string& path, const std::string& why);

// Why no reader takes the whole text, with the command that repairs it: a store
// too large is set aside (its libraries then register again into a new one); a
// record nested too deep is removed by its lines.
[[noreturn]] void refuseWhole(const std::string& path, std::string_view text,
                              const std::string& problem);

}  // namespace kp::platform::host
