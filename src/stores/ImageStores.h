#pragma once

#include "core/Installed.h"
#include "stores/ImageStore.h"

#include <string>
#include <string_view>

namespace zemblaro {

// What the image stores below share: `Store::kFolder`, the folder in the data folder where the
// application keeps it, `Store::kNotification` for every change, a constructor on an explicit
// folder, and the accessor of the instance the application installed (see Installed).
template <typename Store> class NamedImageStore : public ImageStore
{
public:
    static Store& shared() { return Installed<Store>::require(__PRETTY_FUNCTION__); }

    explicit NamedImageStore(std::filesystem::path directory, SaveReporter* reporter = nullptr)
        : ImageStore(std::move(directory), Store::kNotification, reporter)
    {}
};

// The preview picture of an action (what a picker captured, or a table capture's last scan area),
// keyed by the action's identifier, in "Kestrix/snapshots".
class OCRSnapshotStore : public NamedImageStore<OCRSnapshotStore>
{
public:
    static constexpr const char* kNotification = "ocrSnapshotChanged";
    static constexpr const char* kFolder = "snapshots";

    using NamedImageStore::NamedImageStore;

    // Encodes as PNG and writes the key's file; answers whether it was written. An image that
    // cannot be encoded writes and posts nothing; a failed write still posts.
    bool save(const cv::Mat& image, std::string_view key) { return savePNG(image, key, PostAfter::anyWrite); }

    void copy(std::string_view source, std::string_view destination) { copyFile(source, destination); }

    // Empties the folder (the full import does this) and posts once without user info.
    void removeAll() { removeAllFiles(); }
};

// The template images that image actions search the screen for, in "Kestrix/templates". Keyed by
// the action's identifier, or for an image-switch trigger by `templateKey(action, trigger)`.
class TemplateImageStore : public NamedImageStore<TemplateImageStore>
{
public:
    static constexpr const char* kNotification = "imageMatchTemplateChanged";
    static constexpr const char* kFolder = "templates";

    using NamedImageStore::NamedImageStore;

    // The key of a trigger's template: the action's identifier, "-" and the trigger's identifier,
    // or the action's identifier alone when the trigger's is empty.
    static std::string templateKey(std::string_view actionId, std::string_view triggerId);

    // An identifier, or two identifiers joined by "-" (a trigger's key).
    bool isSafeKey(std::string_view key) const override;

    // Encodes as PNG and writes the key's file; posts only after a successful write, and answers
    // whether there was one.
    bool save(const cv::Mat& image, std::string_view key) { return savePNG(image, key, PostAfter::successfulWrite); }

    // Writes `bytes` unchanged as the key's file (the images an action dictionary carries) and
    // posts whether or not the write succeeded.
    void importData(std::string_view bytes, std::string_view key);

    void copy(std::string_view source, std::string_view destination) { copyFile(source, destination); }

    // Empties the folder (the full import does this) and posts once without user info.
    void removeAll() { removeAllFiles(); }
};

// The pictures held by image variables, keyed by the variable's identifier, in
// "Kestrix/variable-images".
class VariableImageStore : public NamedImageStore<VariableImageStore>
{
public:
    static constexpr const char* kNotification = "variableImageChanged";
    static constexpr const char* kFolder = "variable-images";

    using NamedImageStore::NamedImageStore;

    // As OCRSnapshotStore::save; answers whether the file was written.
    bool save(const cv::Mat& image, std::string_view key) { return savePNG(image, key, PostAfter::anyWrite); }

    // Whether the key's file exists (false for an unsafe key).
    bool exists(std::string_view key) const;
};

}  // namespace zemblaro
