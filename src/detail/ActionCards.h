#pragma once

#include "core/ActionType.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace zemblaro {

namespace wait_card {
inline constexpr const char* kTypeLabel = "Type";
inline constexpr const char* kTypeInfo = "Default is Wait Time";
inline constexpr const char* kOptionsLabel = "Options";
inline constexpr const char* kItems[] = {"Wait Time", "Wait Click", "Wait Enter"};
inline constexpr WaitType kOrder[] = {WaitType::time, WaitType::click, WaitType::enter};
}  // namespace wait_card

// A one-line description of a wait type; empty for any other kind.
std::string waitModeDescription(const ActionType& type);

// A clock text of a wait action read in "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "HH:mm:ss"
// or "HH:mm" (the first that reads the whole text); a time of day alone is today at that time.
// Nothing when no format reads it.
std::optional<QDateTime> clockTimeFromText(std::string_view text, const QDate& today);
// The form a changed clock time is stored in.
std::string clockTimeText(const QDateTime& time);

namespace puzzle_card {
inline constexpr const char* kScanAreaInfo = "Drag on screen to set the area that contains the puzzle (captcha) widget";
inline constexpr const char* kSimilarityLabel = "Detection Similarity";
inline constexpr const char* kSimilarityInfo
    = "How close a marking image must match before its solver runs (1.00 = exact)";
inline constexpr const char* kTimeoutInfo = "Give up solving and continue if the puzzle isn't solved within this time";
inline constexpr const char* kPreviewInfo = "Scan area captured right after picking the region";
}  // namespace puzzle_card

namespace script_card {
inline constexpr const char* kImportsInfo
    = "Shared scripts to prepend ahead of this script, like a header — pick them one by one. Each becomes a "
      "//@import line at the top of the source; manage the scripts themselves in the Shared Scripts window.";
inline constexpr const char* kFunctionsInfo
    = "Quick summary of the host functions callable from the script. See docs/js for options and defaults.";
inline constexpr const char* kRemoveTitle = "−";
inline constexpr const char* kRemoveTip = "Remove this import";
inline constexpr const char* kMissingFormat = "%1 (missing)";
inline constexpr const char* kAddImportTitle = "＋ Add Import";
inline constexpr const char* kNoSharedScripts = "No shared scripts yet — add one in the Shared Scripts window";
inline constexpr const char* kImportAdded = "Import added";
inline constexpr const char* kImportRemoved = "Import removed";
inline constexpr const char* kClickToCopy = "Click to copy";

struct FunctionEntry
{
    const char* signature;
    const char* summary;
};

struct FunctionGroup
{
    const char* title;
    std::vector<FunctionEntry> entries;
};

// The host functions a script can call, by group, as the reference lists them.
const std::vector<FunctionGroup>& scriptFunctionGroups();

// Whether an import line written for `name` reads back as exactly that name.
bool importableName(const std::string& name);
}  // namespace script_card

// A label whose click copies its text to the clipboard and flashes it in the accent colour for
// 0.6 s (a new click starts the 0.6 s again).
class CopyOnClickLabel final : public QLabel
{
public:
    explicit CopyOnClickLabel(const QString& text, QWidget* parent = nullptr);

    bool isFlashing() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QTimer* m_flashReset = nullptr;
    QColor m_normal;
};

}  // namespace zemblaro
