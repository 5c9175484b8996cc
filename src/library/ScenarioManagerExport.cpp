/*
 * Turns one scenario into the content of an export file and proposes a name for that file.
 * exportObject builds the JSON object and calls referencedTables for the tables that the
 * scenario's actions name; encode then turns the object into text. The image stores are handed
 * through so that the pictures of both the scenario's actions and the tables' capture actions go
 * into the object. suggestedFileName works apart from this, on the name alone.
 */
#include "library/ScenarioManagerExport.h"

#include "core/Identifier.h"
#include "core/TableCaptureSettings.h"
#include "core/UUIDText.h"
#include "stores/ActionAssets.h"
#include "stores/StoreFile.h"

#include <cstring>
#include <set>

namespace zemblaro::ScenarioExport {

namespace {

// Compares with the ASCII blanks directly, so the result does not depend on the locale and a byte
// of a multi-byte character never counts as blank.
bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The byte length of the UTF-8 sequence a lead byte starts (1 for anything unexpected).
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    // Bytes from 0xF8 up reach this branch and count as one byte, as do the continuation bytes
    // 0x80 to 0xBF further down, so a caller moves forward even through malformed text.
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

Dictionary referencedTables(const Scenario& scenario, const std::vector<MacroTable>& tables, ActionImageStores images)
{
    Dictionary entries = Dictionary::array();
    std::set<std::string> listed;
    auto writeImages = actionImageWriter(images);
    for (const auto& action : scenario.actions) {
        if (!action || action->type().kind != ActionType::Kind::tableCapture)
            continue;
        std::string text = tableCaptureTableId(*action);
        if (text.empty())
            continue;
        // The same table named in another letter case is still the same table: listed once.
        auto id = canonicalUUID(text);
        // An id enters the set after its entry is written. One that matches no table, or a table
        // without a capture action, is looked up again at its next mention and left out again.
        if (!id || listed.count(*id))
            continue;
        const MacroTable* found = nullptr;
        for (const auto& table : tables)
            if (table.id == *id) {
                found = &table;
                break;
            }
        if (!found || !found->captureAction)
            continue;
        Dictionary entry = Dictionary::object();
        entry[kTableIdKey] = found->id;
        entry[kTableNameKey] = found->name;
        // writeImages is given the action together with its dictionary and works on that
        // dictionary, so it has to run before the dictionary is moved into the entry.
        Dictionary captured = found->captureAction->fullDictionary();
        writeImages(*found->captureAction, captured);
        entry[kTableActionKey] = std::move(captured);
        entries.push_back(std::move(entry));
        listed.insert(*id);
    }
    return entries;
}

Dictionary exportObject(const Scenario& scenario, const std::vector<MacroTable>& tables, ActionImageStores images)
{
    Dictionary root = Dictionary::object();
    root[kVersionKey] = kVersion;
    root[kScenarioExportKey] = true;
    root[kScenarioKey] = scenario.toJSON(actionImageWriter(images));
    root[kTablesKey] = referencedTables(scenario, tables, images);
    return root;
}

std::optional<std::string> encode(const Dictionary& object)
{
    auto text = StoreFile::jsonText(object);
    if (!text)
        return std::nullopt;
    // A "/" can stand only inside a string in JSON text, so escaping every one keeps the document.
    std::string out;
    out.reserve(text->size() + text->size() / 16);
    for (char c : *text) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

std::string suggestedFileName(std::string_view scenarioName)
{
    std::string name;
    name.reserve(scenarioName.size());
    for (char c : scenarioName) {
        auto u = static_cast<unsigned char>(c);
        // Each replacement is one byte for one byte, and the bytes of multi-byte characters are
        // 0x80 or higher, so they pass unchanged.
        name += (c == '/' || u < 0x20 || u == 0x7F) ? '-' : c;
    }
    std::size_t begin = 0;
    std::size_t end = name.size();
    // Tabs and line breaks have become "-" by now, so spaces are what is left to trim: a name of a
    // space, "a" and a tab ends as "a-".
    while (begin < end && isBlank(static_cast<unsigned char>(name[begin])))
        ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(name[end - 1])))
        --end;
    name = name.substr(begin, end - begin);

    // 255 less the five bytes of ".json" leaves 250. A name of 100 three-byte characters is cut to
    // 83 of them, 249 bytes, because the next one would reach 252.
    const std::size_t limit = kMaxFileNameBytes - std::strlen(kFileExtension);
    if (name.size() > limit) {
        // Whole characters only: a sequence that would cross the limit is left out.
        std::size_t cut = 0;
        while (cut < name.size()) {
            std::size_t next = cut + sequenceLength(static_cast<unsigned char>(name[cut]));
            if (next > limit)
                break;
            cut = next;
        }
        name.resize(cut);
        // The cut can leave a blank at the end that stood inside the name before, so the end is
        // trimmed once more.
        while (!name.empty() && isBlank(static_cast<unsigned char>(name.back())))
            name.pop_back();
    }
    if (name.empty())
        return kFallbackFileName;
    return name + kFileExtension;
}

}  // namespace zemblaro::ScenarioExport
