#include "stores/ImageStores.h"

#include "core/Identifier.h"

#include <system_error>

namespace zemblaro {

namespace fs = std::filesystem;

std::string TemplateImageStore::templateKey(std::string_view actionId, std::string_view triggerId)
{
    std::string key(actionId);
    if (!triggerId.empty()) {
        key += '-';
        key += triggerId;
    }
    return key;
}

bool TemplateImageStore::isSafeKey(std::string_view key) const
{
    if (isSafeIdentifier(key))
        return true;
    // A trigger's key is longer than one identifier may be; accept it when some "-" splits it
    // into two safe identifiers.
    for (std::size_t dash = key.find('-'); dash != std::string_view::npos; dash = key.find('-', dash + 1)) {
        if (isSafeIdentifier(key.substr(0, dash)) && isSafeIdentifier(key.substr(dash + 1)))
            return true;
    }
    return false;
}

void TemplateImageStore::importData(std::string_view bytes, std::string_view key)
{
    if (!isSafeKey(key))
        return;
    writeFile(key, bytes);
    post(key);
}

bool VariableImageStore::exists(std::string_view key) const
{
    auto path = fileFor(key);
    if (!path)
        return false;
    // A picture that waits to be written is there for its users; one that waits to go, is not.
    if (auto kept = keptWrite(key))
        return *kept;
    std::error_code ec;
    return fs::exists(*path, ec);
}

}  // namespace zemblaro
