#pragma once

#include <string>
#include <string_view>
#include <unicode/regex.h>
#include <vector>

namespace zemblaro {

// The import header of a script action's source (its `text`): lines "//@import " + the name of
// a shared script that is put in front of the script. Pure functions, safe on any thread.
namespace ScriptImports {

// The import line pattern, compiled once on first use and shared. Each call that matches makes a
// matcher of its own, so several threads may use it at once.
const icu::RegexPattern& scriptImportRegex();

// The names imported anywhere in `source`, in order of first appearance, each once. The source is
// split at every line-break character.
std::vector<std::string> scriptImports(std::string_view source);

// `source` with the line "//@import " + `name` added after its leading block of import lines, or
// `source` unchanged when it already imports the name.
std::string addScriptImport(std::string_view name, std::string_view source);

// `source` without any import line of `name`, wherever it stands.
std::string removeScriptImport(std::string_view name, std::string_view source);

}  // namespace ScriptImports

}  // namespace zemblaro
