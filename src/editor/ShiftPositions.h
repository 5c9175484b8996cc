#pragma once

#include "core/AutoAction.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;

namespace zemblaro {

inline constexpr std::int64_t kMaxShiftOffset = 100000;

// Moves every stored coordinate of the actions by (dx, dy): points of the kinds that keep one,
// drag paths (times kept when every waypoint has one) and window frames. Answers the actions
// that moved; the caller saves them. Values stay finite and within the screen coordinates a
// stored action can have.
std::vector<AutoActionPtr>
shiftActionPositions(const std::vector<AutoActionPtr>& actions, std::int64_t dx, std::int64_t dy);

// The Shift Positions sheet of a Runner tab: two offsets, Apply (stays open and shows the
// result) and Close. Window-modal on the editor's window.
class ShiftPositionsSheet final : public QDialog
{
public:
    static constexpr const char* kTitle = "Shift Positions";
    static constexpr const char* kDescription
        = "Move every coordinate in the current scenario — click points, scan areas, drag paths, window frames — by "
          "the offset below. Positive dx moves right, positive dy moves down.";
    static constexpr const char* kApply = "Apply";
    static constexpr const char* kClose = "Close";

    explicit ShiftPositionsSheet(QWidget* parent);

    std::function<std::string(std::int64_t dx, std::int64_t dy)> onApply;

    void apply();

    QLabel* statusLabel() const { return m_status; }

private:
    QLineEdit* m_dx = nullptr;
    QLineEdit* m_dy = nullptr;
    QLabel* m_status = nullptr;
};

}  // namespace zemblaro
