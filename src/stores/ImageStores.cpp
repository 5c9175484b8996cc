#include "stores/ImageStores.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"

#include <system_error>

namespace zemblaro {

namespace fs = std::filesystem;

OCRSnapshotStore& OCRSnapshotStore::shared()
{
    static OCRSnapshotStore store(DataPaths::subfolder(kFolder));
    return store;
}

OCRSnapshotStore::OCRSnapshotStore(fs::path directory)
    : ImageStore(std::move(directory), kNotification)
{}

void OCRSnapshotStore::save(const cv::Mat& image, std::string_view key)
{
    if (!isSafeKey(key))
        return;
    auto png = encodePNG(image);
    if (!png)
        return;
    writeFile(key, *png);
    post(key);
}

TemplateImageStore& TemplateImageStore::shared()
{
    static TemplateImageStore store(DataPaths::subfolder(kFolder));
    return store;
}

TemplateImageStore::TemplateImageStore(fs::path directory)
    : ImageStore(std::move(directory), kNotification)
{}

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

void TemplateImageStore::save(const cv::Mat& image, std::string_view key)
{
    if (!isSafeKey(key))
        return;
    auto png = encodePNG(image);
    if (!png)
        return;
    if (writeFile(key, *png))
        post(key);
}

void TemplateImageStore::importData(std::string_view bytes, std::string_view key)
{
    if (!isSafeKey(key))
        return;
    writeFile(key, bytes);
    post(key);
}

VariableImageStore& VariableImageStore::shared()
{
    static VariableImageStore store(DataPaths::subfolder(kFolder));
    return store;
}

VariableImageStore::VariableImageStore(fs::path directory)
    : ImageStore(std::move(directory), kNotification)
{}

void VariableImageStore::save(const cv::Mat& image, std::string_view key)
{
    if (!isSafeKey(key))
        return;
    auto png = encodePNG(image);
    if (!png)
        return;
    writeFile(key, *png);
    post(key);
}

bool VariableImageStore::exists(std::string_view key) const
{
    auto path = fileFor(key);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

}  // namespace zemblaro
