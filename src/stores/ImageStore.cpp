/*
 * Keeps PNG files by key in one folder, with a memory of writes and removals that failed. Saves,
 * copies and deletions check the key, then run `applyLocked` under `m_keptMutex`, which either
 * clears or records the key's pending state and reports the outcome. Reads look at that pending
 * state before the disk, so callers see the latest wanted content. Notifications go out after the
 * mutex is released, because observers run synchronously and may read the store again. Images are
 * brought to 8 bits both when encoded and when decoded.
 */
#include "stores/ImageStore.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/NotificationCenter.h"
#include "stores/PNGCodec.h"

#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".png";

// Brings a decoded or caller-given image to 8 bits per channel, with 3 or 4 channels.
std::optional<cv::Mat> normalized(const cv::Mat& input)
{
    if (input.empty() || input.dims != 2)
        return std::nullopt;
    cv::Mat image = input;
    if (image.depth() != CV_8U) {
        double scale = 1.0;
        // Full range maps to 0..255: 65535 / 257 = 255 for unsigned 16-bit input, and 1.0 * 255 =
        // 255 for floating point. Other depths keep their values, and `convertTo` clamps what does
        // not fit.
        if (image.depth() == CV_16U || image.depth() == CV_16S)
            scale = 1.0 / 257.0;
        else if (image.depth() == CV_32F || image.depth() == CV_64F)
            scale = 255.0;
        cv::Mat converted;
        image.convertTo(converted, CV_8U, scale);
        image = converted;
    }
    switch (image.channels()) {
    case 1: {
        cv::Mat bgr;
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }
    case 3:
    case 4:
        // An image that was already 8-bit is returned as a header on the caller's pixels, not as a
        // copy.
        return image;
    default:
        return std::nullopt;
    }
}

}  // namespace

ImageStore::ImageStore(fs::path directory, std::string notificationName, SaveReporter* reporter)
    : m_directory(std::move(directory))
    , m_notificationName(std::move(notificationName))
    , m_reporter(reporter)
{
    DataPaths::ensureFolder(m_directory);
    DataPaths::removeStaleTemporariesIn(m_directory);
    if (reporter)
        m_retries.insert(reporter->enlist([this] { retry(); }));
}

std::optional<std::string> ImageStore::applyLocked(const std::string& key, const std::optional<std::string>& bytes)
{
    const fs::path path = m_directory / (key + kExtension);
    std::optional<std::string> failure;
    // ENOENT counts as success for a removal, since the file is absent as wanted.
    if (bytes) {
        failure = DataPaths::writeFileAtomicallyReporting(path, *bytes);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        failure = DataPaths::errorText(errno);
    }
    // The newest request replaces an older one for the key, so a removal that fails cancels a
    // waiting write, and a success forgets what waited.
    if (failure)
        m_kept.insert_or_assign(key, bytes);
    else
        m_kept.erase(key);
    SaveReport{m_reporter, path}.outcome(failure);
    return failure;
}

void ImageStore::retry()
{
    std::lock_guard kept(m_keptMutex);
    // Iterates over a copy, because `applyLocked` erases or replaces entries of `m_kept` while the
    // loop runs.
    auto waiting = m_kept;
    for (const auto& [key, bytes] : waiting)
        applyLocked(key, bytes);
}

std::optional<bool> ImageStore::keptWrite(std::string_view key) const
{
    std::lock_guard kept(m_keptMutex);
    auto it = m_kept.find(key);
    if (it == m_kept.end())
        return std::nullopt;
    return it->second.has_value();
}

bool ImageStore::hasUnsavedChanges() const
{
    std::lock_guard kept(m_keptMutex);
    return !m_kept.empty();
}

bool ImageStore::isSafeKey(std::string_view key) const
{
    return isSafeIdentifier(key);
}

std::optional<fs::path> ImageStore::fileFor(std::string_view key) const
{
    if (!isSafeKey(key))
        return std::nullopt;
    return m_directory / (std::string(key) + kExtension);
}

std::optional<std::string> ImageStore::fileData(std::string_view key) const
{
    auto path = fileFor(key);
    if (!path)
        return std::nullopt;
    {
        // What waits to be written is newer than the file.
        std::lock_guard kept(m_keptMutex);
        // A waiting removal returns nothing here even though the old file may still be on disk.
        if (auto it = m_kept.find(key); it != m_kept.end())
            return it->second;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec))
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::optional<cv::Mat> ImageStore::image(std::string_view key) const
{
    auto bytes = fileData(key);
    if (!bytes)
        return std::nullopt;
    return decodeImage(*bytes, (m_directory.filename() / (std::string(key) + kExtension)).string());
}

std::optional<cv::Mat> ImageStore::decodeImage(std::string_view bytes, std::string_view source)
{
    if (bytes.empty())
        return std::nullopt;
    try {
        auto decoded = PNGCodec::decode(bytes, source);
        if (!decoded)
            return std::nullopt;
        return normalized(*decoded);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> ImageStore::encodePNG(const cv::Mat& image)
{
    try {
        auto ready = normalized(image);
        if (!ready)
            return std::nullopt;
        auto buffer = PNGCodec::encode(*ready);
        if (!buffer || buffer->empty())
            return std::nullopt;
        return std::string(buffer->begin(), buffer->end());
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

bool ImageStore::writeFile(std::string_view key, std::string_view bytes)
{
    if (!fileFor(key))
        return false;
    std::lock_guard kept(m_keptMutex);
    return !applyLocked(std::string(key), std::string(bytes));
}

void ImageStore::copyFile(std::string_view source, std::string_view destination)
{
    auto from = fileFor(source);
    auto to = fileFor(destination);
    if (!from || !to)
        return;
    // Runs before the lock below, since `fileData` takes the same non-recursive mutex. It also
    // allows copying a source that still waits to be written.
    auto bytes = fileData(source);
    if (!bytes)
        return;
    {
        std::lock_guard kept(m_keptMutex);
        applyLocked(std::string(destination), bytes);
    }
    post(destination);
}

void ImageStore::deleteImage(std::string_view key)
{
    if (!fileFor(key))
        return;
    {
        std::lock_guard kept(m_keptMutex);
        applyLocked(std::string(key), std::nullopt);
    }
    // Posts whether or not a file existed or the removal worked.
    post(key);
}

void ImageStore::removeAllFiles()
{
    {
        std::lock_guard kept(m_keptMutex);
        // Set aside first, so that after the removal loop `m_kept` holds only removals that failed
        // in this call.
        auto waiting = std::move(m_kept);
        m_kept.clear();
        std::error_code ec;
        // Paths are collected before anything is removed, as changing a folder during iteration
        // leaves unspecified which entries the iterator shows.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(m_directory, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        for (const auto& entry : entries) {
            std::error_code removeError;
            fs::remove_all(entry, removeError);
            // A picture that stays (a read-only medium) must not be read as if it were still wanted.
            const std::string name = entry.filename().string();
            // A second attempt goes through `applyLocked`, which records the removal as pending if
            // it fails too and so hides the picture from reads. For `abc.png` the key is the first
            // 7 - 4 = 3 characters, `abc`.
            if (removeError && name.ends_with(kExtension)) {
                const std::string key = name.substr(0, name.size() - std::string_view(kExtension).size());
                if (isSafeKey(key))
                    applyLocked(key, std::nullopt);
            }
        }
        // Nothing of what waited is wanted any more, unless its file stays.
        for (const auto& entry : waiting) {
            // Example: a waiting write for A whose file is gone gets a success report; B, whose
            // file could not be removed, is in `m_kept` again and keeps the failure reported by
            // `applyLocked`.
            if (!m_kept.count(entry.first))
                SaveReport{m_reporter, m_directory / (entry.first + kExtension)}.outcome(std::nullopt);
        }
    }
    postWithoutKey();
}

bool ImageStore::savePNG(const cv::Mat& image, std::string_view key, PostAfter when)
{
    if (!isSafeKey(key))
        return false;
    auto png = encodePNG(image);
    // Encoding comes before any write, so an image that cannot be encoded leaves the old file and
    // any waiting write untouched.
    if (!png)
        return false;
    const bool written = writeFile(key, *png);
    if (written || when == PostAfter::anyWrite)
        post(key);
    return written;
}

void ImageStore::post(std::string_view key) const
{
    NotificationCenter::defaultCenter().post(m_notificationName, nullptr, {{kIdKey, std::string(key)}});
}

void ImageStore::postWithoutKey() const
{
    NotificationCenter::defaultCenter().post(m_notificationName, nullptr, {});
}

}  // namespace zemblaro
