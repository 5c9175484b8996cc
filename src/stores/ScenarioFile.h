#pragma once

#include "stores/Scenario.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scenario file written straight from the tree and read straight into it. A JSON tree of a
// large file costs several times the file's own reading and writing, in building, walking and
// freeing it; these go without one.
namespace zemblaro::ScenarioFile {

// Receives the text in pieces; answers false to stop the writing.
using Sink = std::function<bool(std::string_view piece)>;

// Writes the file's text for `tree` to `sink`: byte for byte what StoreFile::jsonText writes for
// the array of the nodes' toJSON (two-space indents, the same member order, number forms and
// escapes, text that is not valid UTF-8 given replacement characters). False when the sink
// refused a piece.
bool write(const std::vector<ScenarioNode>& tree, const Sink& sink);
// The same text whole.
std::string text(const std::vector<ScenarioNode>& tree);

// The text of undo states: the JSON array of the nodes' dictionaries as the file holds them
// (images never), each object's keys sorted, no whitespace; byte for byte what the JSON library
// dumps for the sorted dictionaries. Empty when a text is not valid UTF-8 (the library's dump
// fails then too).
std::string snapshotText(const std::vector<ScenarioNode>& tree);
// One element of that array.
std::string snapshotText(const ScenarioNode& node);

// The tree a file's text holds, for text in the form the writer gives (members in any order or
// missing, any JSON whitespace). Nothing for every other text: malformed JSON, unknown or repeated
// members, values of other types, or anything the tree reader would drop or read differently. The
// caller reads such a text with the JSON tree reader, which decides as it always has.
// A text of `piecesFrom` bytes or more is read in pieces on a few threads at once.
std::optional<std::vector<ScenarioNode>> readTree(std::string_view text, std::size_t piecesFrom = 8 << 20);

}  // namespace zemblaro::ScenarioFile
