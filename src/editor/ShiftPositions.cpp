#include "editor/ShiftPositions.h"

#include "ui/LayoutFitting.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "core/BrowserChoice.h"
#include "core/DragWaypoint.h"
#include "detail/ActionKindTable.h"
#include "engine/RectText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace zemblaro {

namespace {

// A stored coordinate never leaves this range, so every later conversion to an integer holds.
constexpr double kCoordinateLimit = 1e9;

// A value that is not finite counts as 0, so NaN moved by 5 gives 5. A finite sum is held at the
// limit: 999999998 moved by 5 gives 1000000000.
double moved(double value, std::int64_t by)
{
    const double v = std::isfinite(value) ? value + static_cast<double>(by) : static_cast<double>(by);
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

// The frame moved, or nothing when the text is not four finite numbers.
std::optional<std::string> movedFrame(std::string_view frame, std::int64_t dx, std::int64_t dy)
{
    auto rect = rectFromScanAreaText(frame);
    if (!rect || !std::isfinite(rect->x) || !std::isfinite(rect->y) || !std::isfinite(rect->width)
        || !std::isfinite(rect->height))
        return std::nullopt;
    // Only the origin takes the offset; the size is merely held within the limit. A frame at 10,
    // 20 with size 300 by 200, moved by 5 and -5, ends at 15, 15 with the same size.
    Rect r{moved(rect->x, dx),
           moved(rect->y, dy),
           std::clamp(rect->width, -kCoordinateLimit, kCoordinateLimit),
           std::clamp(rect->height, -kCoordinateLimit, kCoordinateLimit)};
    return scanAreaText(r);
}

}  // namespace

// The actions behind the pointers are changed, not copies of them, so a pointer listed twice is
// moved twice. Null entries are skipped. An offset of 0 still rewrites the values and reports the
// action as moved.
std::vector<AutoActionPtr>
shiftActionPositions(const std::vector<AutoActionPtr>& actions, std::int64_t dx, std::int64_t dy)
{
    // The bounds are applied here as well as in the sheet, so they hold for other callers too.
    dx = std::clamp(dx, -kMaxShiftOffset, kMaxShiftOffset);
    dy = std::clamp(dy, -kMaxShiftOffset, kMaxShiftOffset);
    std::vector<AutoActionPtr> shifted;
    for (const auto& a : actions) {
        if (!a)
            continue;
        const ActionType type = a->type();
        bool didMove = false;
        if (actionKindRow(type).movesPoint) {
            // An action without a point is treated as standing at the origin: moved by 30 and 40,
            // it gets the point 30, 40.
            const Point p = a->point.valueOr({});
            a->point.push(Point{moved(p.x, dx), moved(p.y, dy)});
            didMove = true;
        }
        if (type.kind == ActionType::Kind::drag) {
            auto waypoints = dragWaypoints(*a);
            // A drag without waypoints has no path to rewrite, so nothing is written back for it.
            if (!waypoints.empty()) {
                bool timed = true;
                for (auto& w : waypoints) {
                    w.point = Point{moved(w.point.x, dx), moved(w.point.y, dy)};
                    timed = timed && w.tMs >= 0;
                }
                // One negative time makes the whole path untimed. Times of 0, 120 and -1 leave
                // `timed` false, and the path is written back as bare points; with 0, 120 and 250
                // the times are kept.
                if (timed) {
                    setDragWaypoints(*a, waypoints);
                } else {
                    std::vector<Point> points;
                    for (const auto& w : waypoints)
                        points.push_back(w.point);
                    setDragPoints(*a, points);
                }
            }
        }
        if (type.kind == ActionType::Kind::openBrowser) {
            const OpenBrowserText parts = decodeOpenBrowserText(a->currentText());
            // Only the frame changes; the url and the browser are encoded again as they were
            // decoded. When the frame cannot be read, the text is left as it is.
            if (auto frame = movedFrame(parts.frame, dx, dy)) {
                a->text.push(encodeOpenBrowserText(parts.url, *frame, parts.browser));
                didMove = true;
            }
        } else if (type.kind == ActionType::Kind::windowFrame) {
            // Here the whole text is the frame, so there are no other parts to carry over.
            if (auto frame = movedFrame(a->currentText(), dx, dy)) {
                a->text.push(*frame);
                didMove = true;
            }
        }
        if (didMove)
            shifted.push_back(a);
    }
    return shifted;
}

ShiftPositionsSheet::ShiftPositionsSheet(QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::Dialog)
{
    setObjectName(QStringLiteral("shiftPositionsSheet"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* title = new QLabel(QString::fromUtf8(kTitle));
    QFont bold = QApplication::font();
    bold.setPixelSize(15);
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addSpacing(8);

    auto* description = new QLabel(QString::fromUtf8(kDescription));
    description->setWordWrap(true);
    QFont small = QApplication::font();
    small.setPixelSize(12);
    description->setFont(small);
    QPalette secondary = description->palette();
    QColor c = secondary.color(QPalette::WindowText);
    c.setAlphaF(0.68f);
    secondary.setColor(QPalette::WindowText, c);
    description->setPalette(secondary);
    layout->addWidget(description);
    layout->addSpacing(14);

    auto field = [this](const char* name) {
        auto* f = new QLineEdit(QStringLiteral("0"), this);
        f->setObjectName(QString::fromUtf8(name));
        f->setAlignment(Qt::AlignRight);
        f->setFixedWidth(80);
        auto* validator = new QIntValidator(static_cast<int>(-kMaxShiftOffset), static_cast<int>(kMaxShiftOffset), f);
        // The C locale's group separator would let "1,000" through, which reads as no number.
        QLocale digitsOnly = QLocale::c();
        digitsOnly.setNumberOptions(digitsOnly.numberOptions() | QLocale::RejectGroupSeparator);
        validator->setLocale(digitsOnly);
        f->setValidator(validator);
        markUnreadableNumbers(
            f, NumberKind::whole, [](const std::string& text) { return readWholeNumber(text, true, 0).has_value(); });
        return f;
    };
    m_dx = field("dxField");
    m_dy = field("dyField");
    auto* fields = new QHBoxLayout();
    fields->setSpacing(8);
    fields->addWidget(new QLabel(QStringLiteral("dx:")));
    fields->addWidget(m_dx);
    fields->addWidget(new QLabel(QStringLiteral("dy:")));
    fields->addWidget(m_dy);
    fields->addStretch(1);
    layout->addLayout(fields);
    layout->addSpacing(10);

    m_status = new QLabel();
    m_status->setObjectName(QStringLiteral("shiftStatusLabel"));
    m_status->setWordWrap(true);
    QFont tiny = QApplication::font();
    tiny.setPixelSize(11);
    m_status->setFont(tiny);
    m_status->setPalette(secondary);
    layout->addWidget(m_status);
    layout->addSpacing(14);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* close = new QPushButton(QString::fromUtf8(kClose));
    close->setObjectName(QStringLiteral("shiftCloseButton"));
    close->setAutoDefault(false);
    auto* applyButton = new QPushButton(QString::fromUtf8(kApply));
    applyButton->setObjectName(QStringLiteral("shiftApplyButton"));
    applyButton->setDefault(true);
    buttons->addWidget(close);
    buttons->addWidget(applyButton);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, &ShiftPositionsSheet::apply);
    m_dx->setFocus();
    // Tall enough for every line of the wrapped texts at the sheet's width, in any font.
    fitHeightToWidth(*this);
}

void ShiftPositionsSheet::apply()
{
    // Whatever the validator let through is read again, within the offset bounds. A text it lets
    // through on the way to a number ("-") is no offset: nothing moves, and the field is marked.
    auto read = [](const QLineEdit* f) -> std::optional<std::int64_t> {
        auto typed = readWholeNumber(f->text().toStdString(), true, 0);
        if (!typed)
            return std::nullopt;
        return std::clamp<std::int64_t>(*typed, -kMaxShiftOffset, kMaxShiftOffset);
    };
    const auto dx = read(m_dx);
    const auto dy = read(m_dy);
    if (!dx || !dy)
        return;
    m_dx->setText(QString::number(*dx));
    m_dy->setText(QString::number(*dy));
    m_status->setText(onApply ? QString::fromStdString(onApply(*dx, *dy)) : QString());
    fitHeightToWidth(*this);
}

}  // namespace zemblaro
