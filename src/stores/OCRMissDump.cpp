#include "stores/OCRMissDump.h"

#include "core/DataPaths.h"
#include "core/NumberText.h"
#include "core/Unicode.h"
#include "stores/PNGCodec.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTargetLength = 24;
constexpr const char* kEmptyTarget = "target";
// A folder name holds at most NAME_MAX bytes; the stamp and "_" take 20 of them.
constexpr std::size_t kStampLength = 19;
constexpr std::size_t kMaxTargetBytes = NAME_MAX - kStampLength - 1;

// Zero-padded decimal digits, never fewer than `width`.
std::string padded(std::int64_t value, std::size_t width)
{
    std::string digits = integerText(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

bool replacedInFolderNames(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
    case U'\n':
    case U'\r':
    case U'\t':
    case U' ':
        return true;
    default:
        return false;
    }
}

// Control characters (NUL included) that are not replaced: a NUL would cut the folder name short
// and the others make names no one can type.
bool droppedFromFolderNames(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The first of `characters` that fit in `limit` bytes, whole; a first character longer than that
// on its own (a letter with hundreds of combining marks) is cut between its code points.
std::string cutToBytes(const std::vector<std::string>& characters, std::size_t limit)
{
    std::string cut;
    for (const auto& character : characters) {
        if (cut.size() + character.size() <= limit) {
            cut += character;
            continue;
        }
        if (cut.empty()) {
            for (char32_t c : unicode::codePoints(character)) {
                std::string bytes = unicode::utf8(c);
                if (cut.size() + bytes.size() > limit)
                    break;
                cut += bytes;
            }
        }
        break;
    }
    return cut;
}

}  // namespace

OCRMissDump::OCRMissDump()
    : m_startedAt(std::chrono::system_clock::now())
{}

OCRMissDump::OCRMissDump(fs::path root, std::chrono::system_clock::time_point startedAt)
    : m_root(std::move(root))
    , m_startedAt(startedAt)
{}

void OCRMissDump::add(const cv::Mat& image, std::string line)
{
    Entry entry{std::nullopt, std::move(line)};
    if (!image.empty()) {
        try {
            entry.png = PNGCodec::encode(image);
        } catch (const cv::Exception&) {
            // An image the encoder refuses keeps only its line.
        }
    }
    m_entries.push_back(std::move(entry));
}

void OCRMissDump::add(std::string line)
{
    m_entries.push_back(Entry{std::nullopt, std::move(line)});
}

std::string OCRMissDump::timeStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    auto sinceEpoch = when.time_since_epoch();
    auto wholeSeconds = floor<seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
    std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    // Digits are written by hand: the stamp names folders and must sort the same in every locale.
    return padded(local.tm_year + 1900, 4) + padded(local.tm_mon + 1, 2) + padded(local.tm_mday, 2) + "-"
        + padded(local.tm_hour, 2) + padded(local.tm_min, 2) + padded(local.tm_sec, 2) + "-" + padded(millis, 3);
}

std::string OCRMissDump::sanitizeTarget(std::string_view searchText)
{
    std::u32string scalars = unicode::codePoints(searchText);
    for (auto& c : scalars) {
        if (replacedInFolderNames(c))
            c = U'_';
    }
    std::erase_if(scalars, droppedFromFolderNames);
    std::string cleaned = unicode::utf8(scalars);
    if (cleaned.empty())
        return kEmptyTarget;
    auto characters = unicode::graphemeClusters(cleaned);
    if (characters.size() > kTargetLength)
        characters.resize(kTargetLength);
    return cutToBytes(characters, kMaxTargetBytes);
}

fs::path OCRMissDump::rootFolder() const
{
    if (!m_root.empty())
        return m_root;
    return DataPaths::dataFolder() / kFolderName;
}

std::optional<fs::path> OCRMissDump::flush(std::string_view searchText, const std::vector<std::string>& headerLines)
{
    if (m_entries.empty())
        return std::nullopt;
    fs::path root = rootFolder();
    fs::path folder = root / (timeStamp(m_startedAt) + "_" + sanitizeTarget(searchText));
    if (!DataPaths::ensureFolder(folder))
        return std::nullopt;

    std::vector<std::string> lines = headerLines;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        std::string index = padded(static_cast<std::int64_t>(i), 2);
        if (entry.png) {
            std::string fileName = "scan-" + index + ".png";
            DataPaths::writeFileAtomically(
                folder / fileName,
                std::string_view(reinterpret_cast<const char*>(entry.png->data()), entry.png->size()));
            lines.push_back("[" + fileName + "] " + entry.line);
        } else {
            lines.push_back("[scan-" + index + "] " + entry.line);
        }
    }
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    DataPaths::writeFileAtomically(folder / kListFileName, text);
    pruneOldDumps(root, kKeptDumps);
    return folder;
}

void OCRMissDump::pruneOldDumps(const fs::path& root, int keep)
{
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec)
        return;
    std::vector<fs::path> folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        std::error_code kindError;
        // A link is not followed: only real folders are dumps.
        auto status = it->symlink_status(kindError);
        if (!kindError && fs::is_directory(status))
            folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    auto kept = static_cast<std::size_t>(std::max(keep, 0));
    for (std::size_t i = kept; i < folders.size(); ++i) {
        std::error_code removeError;
        fs::remove_all(folders[i], removeError);
    }
}

}  // namespace zemblaro
