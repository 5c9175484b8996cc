#pragma once

#include "core/Observable.h"
#include "core/SaveReporter.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// One PNG file per key in one folder, and a notification after each change. The base of the
// snapshot, template and variable-image stores.
//
// Keys come from files, pasted actions and the service, so only keys that pass `isSafeKey`
// (canonical identifier text) become file names: any other key reads nothing, and writes,
// deletes and posts nothing. Apart from that, no operation reports an error to its caller: a
// failed read gives nothing. A write or removal that fails (a read-only or full medium) is kept in
// memory, the latest per key, and reads see it; it is reported to the reporter, when there is one,
// and done again at the key's next change and by the reporter's retries until it works.
//
// Construction removes the temporary files that killed writes left in the folder. Every
// operation may run on any thread: what waits to be written is guarded by the store.
// Notifications go to the default centre with no object, synchronously on the calling thread,
// with user info {"id": key as std::string}; `removeAll` posts once without user info.
class ImageStore
{
public:
    // The user-info key of the notifications.
    static constexpr const char* kIdKey = "id";

    // `directory` is created (0700, with missing parents) once; a failure is not retried.
    ImageStore(std::filesystem::path directory, std::string notificationName, SaveReporter* reporter = nullptr);
    virtual ~ImageStore() = default;

    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    const std::filesystem::path& directory() const { return m_directory; }

    const std::string& notificationName() const { return m_notificationName; }

    // Whether `key` may become a file name of this store.
    virtual bool isSafeKey(std::string_view key) const;
    // The file of `key` (key + ".png" in the folder), or nothing for an unsafe key.
    std::optional<std::filesystem::path> fileFor(std::string_view key) const;

    // The decoded image (8-bit BGR or BGRA) of any format the decoder knows; nothing when the
    // file is missing, is not an image or is a picture too large to read (PNGCodec::decode; the
    // file is left as it is).
    std::optional<cv::Mat> image(std::string_view key) const;
    // The file's bytes as they are, or nothing when it is missing or cannot be read.
    std::optional<std::string> fileData(std::string_view key) const;

    // Removes the key's file (a missing file is fine) and posts.
    void deleteImage(std::string_view key);

    // Whether writes or removals wait to be done.
    bool hasUnsavedChanges() const;

    // PNG bytes of an 8-bit (or convertible) image with 1, 3 or 4 channels; nothing when it
    // cannot be encoded.
    static std::optional<std::string> encodePNG(const cv::Mat& image);
    // Decodes image bytes of any known format into 8-bit BGR or BGRA through PNGCodec::decode;
    // nothing when they are no image or too large a picture (`source` names them in its line).
    static std::optional<cv::Mat> decodeImage(std::string_view bytes, std::string_view source = {});

protected:
    // Nothing when the source has no file; otherwise replaces the destination with a copy of the
    // source and posts the destination key.
    void copyFile(std::string_view source, std::string_view destination);
    // Removes every entry of the folder, hidden ones included, and posts once without user info.
    void removeAllFiles();
    // Writes `bytes` to the key's file, replacing it; answers whether the write succeeded (when it
    // did not, the bytes are kept to be written later).
    bool writeFile(std::string_view key, std::string_view bytes);

    // Whether a save posts after a failed write too, or only after a successful one.
    enum class PostAfter
    {
        anyWrite,
        successfulWrite
    };
    // Encodes as PNG and writes the key's file, then posts as `when` says. An unsafe key or an
    // image that cannot be encoded writes and posts nothing. Answers whether the file was written.
    bool savePNG(const cv::Mat& image, std::string_view key, PostAfter when);
    void post(std::string_view key) const;
    void postWithoutKey() const;
    // What waits to be done for the key: true for a write, false for a removal, nothing when the
    // file is as it should be.
    std::optional<bool> keptWrite(std::string_view key) const;

private:
    // Writes or removes the key's file as `bytes` says (nothing: removes) and keeps what failed;
    // the caller holds m_keptMutex. Answers what failed.
    std::optional<std::string> applyLocked(const std::string& key, const std::optional<std::string>& bytes);
    void retry();

    std::filesystem::path m_directory;
    std::string m_notificationName;
    SaveReporter* m_reporter = nullptr;
    mutable std::mutex m_keptMutex;
    // What waits to be written, per key: the file's bytes, or nothing for a removal.
    std::map<std::string, std::optional<std::string>, std::less<>> m_kept;
    DisposeBag m_retries;  // last: gone before anything a retry uses
};

}  // namespace zemblaro
