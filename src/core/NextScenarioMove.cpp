/*
 * Converts between the settings text of an action and its list of moves, and picks the target for
 * a flow mode. Decoding accepts two text forms, told apart by the first line, while encoding
 * writes only the headed one, so editing an older text also converts it. The functions that take
 * an action work from its text each time and keep no list between calls. Order in the list
 * matters, since lookups take the first match and removal goes by position.
 */
#include "core/NextScenarioMove.h"

#include "core/Unicode.h"

#include <map>

namespace zemblaro {

namespace {

constexpr std::string_view kMovesHeader = "@moves";

// Keeps a field on its own line with a single separator.
std::string cleanField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // CR LF becomes one space instead of two: "a|b\r\nc" gives "a b c". The bar is replaced as
        // well because decodeList() cuts each line at it.
        if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (c == '\r' || c == '\n' || c == '|') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Gives at least one piece even for an empty text, so front() on the result is valid; "a||b" cut
// at '|' gives "a", "" and "b". The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// With "m1" as the default mode, "m2=b|m1=a" gives {"", "a"} and then {"m2", "b"}: the default
// mode's entry comes first as the move for every mode, the rest follow sorted by mode.
std::vector<NextScenarioMove> decodeOlderForm(const std::string& text,
                                              const std::optional<std::string>& defaultFlowModeId)
{
    // With neither mark present, the whole text is one target for every mode.
    if (text.find('=') == std::string::npos && text.find('@') == std::string::npos)
        return {NextScenarioMove{std::string(), text}};

    // Ordered by flow mode identifier; a later piece for the same mode replaces an earlier one.
    std::map<std::string, std::string> targets;
    for (std::string_view piece : split(text, '|')) {
        std::size_t equals = piece.find('=');
        // A piece without '=' or with nothing before it names no mode and is dropped.
        if (equals == std::string_view::npos || equals == 0)
            continue;
        std::string_view target = piece.substr(equals + 1);
        // Without an '@', find() gives npos and substr() keeps the whole target.
        target = target.substr(0, target.find('@'));
        targets[std::string(piece.substr(0, equals))] = std::string(target);
    }

    std::vector<NextScenarioMove> moves;
    if (defaultFlowModeId) {
        if (auto it = targets.find(*defaultFlowModeId); it != targets.end()) {
            moves.push_back({std::string(), it->second});
            // Taken out so that the loop below does not list it again under its own mode.
            targets.erase(it);
        }
    }
    for (auto& [mode, target] : targets)
        moves.push_back({mode, target});
    return moves;
}

}  // namespace

std::string NextScenarioMove::encodeList(const std::vector<NextScenarioMove>& moves)
{
    if (moves.empty())
        return std::string();
    std::string text(kMovesHeader);
    for (const auto& move : moves) {
        text += '\n';
        text += cleanField(move.flowModeId);
        text += '|';
        text += cleanField(move.targetScenarioId);
    }
    return text;
}

std::vector<NextScenarioMove> NextScenarioMove::decodeList(std::string_view text,
                                                           const std::optional<std::string>& defaultFlowModeId)
{
    // Owns the characters that `lines` points into, so it has to stay in scope until the moves are
    // built.
    std::string whole = unicode::trimmed(text);
    if (whole.empty())
        return {};
    auto lines = split(whole, '\n');
    if (lines.front() != kMovesHeader)
        return decodeOlderForm(whole, defaultFlowModeId);

    std::vector<NextScenarioMove> moves;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t bar = line.find('|');
        // A line without a bar is kept as a move with an empty target, so it still counts as a
        // position in the list. Otherwise the first bar splits the line.
        if (bar == std::string_view::npos)
            moves.push_back({std::string(line), std::string()});
        else
            moves.push_back({std::string(line.substr(0, bar)), std::string(line.substr(bar + 1))});
    }
    return moves;
}

// A mode's own move wins wherever it stands, even with an empty target: for {"", "a"}, {"m", "b"}
// and mode "m" the answer is "b". Without a flow mode, only moves for every mode are looked at.
std::string NextScenarioMove::target(const std::vector<NextScenarioMove>& moves,
                                     const std::optional<std::string>& flowModeId)
{
    if (flowModeId) {
        for (const auto& move : moves) {
            if (!move.flowModeId.empty() && move.flowModeId == *flowModeId)
                return move.targetScenarioId;
        }
    }
    for (const auto& move : moves) {
        if (move.flowModeId.empty())
            return move.targetScenarioId;
    }
    return std::string();
}

std::string nextScenarioTarget(const AutoAction& action,
                               const std::optional<std::string>& flowModeId,
                               const std::optional<std::string>& defaultFlowModeId)
{
    return NextScenarioMove::target(NextScenarioMove::decodeList(action.currentText(), defaultFlowModeId), flowModeId);
}

void appendNextScenarioMove(AutoAction& action,
                            const std::string& flowModeId,
                            const std::string& targetScenarioId,
                            const std::optional<std::string>& defaultFlowModeId)
{
    action.editSettings([&](const std::string& text) { return NextScenarioMove::decodeList(text, defaultFlowModeId); },
                        [&](std::vector<NextScenarioMove>& moves) {
                            // Goes last, so an earlier move for the same mode still wins in
                            // target().
                            moves.push_back({flowModeId, targetScenarioId});
                        },
                        [](const std::vector<NextScenarioMove>& moves) { return NextScenarioMove::encodeList(moves); });
}

void removeNextScenarioMove(AutoAction& action, std::int64_t index, const std::optional<std::string>& defaultFlowModeId)
{
    // The index counts decoded moves, which for the older form are in the sorted order of
    // decodeOlderForm(), not in the order of the text.
    auto moves = NextScenarioMove::decodeList(action.currentText(), defaultFlowModeId);
    if (index < 0 || static_cast<std::uint64_t>(index) >= moves.size())
        return;
    moves.erase(moves.begin() + index);
    action.text.push(NextScenarioMove::encodeList(moves));
}

}  // namespace zemblaro
