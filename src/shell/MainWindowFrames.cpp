/*
 * Keeps one window's layout in step with the preferences, in both directions. Changes come in
 * through the event filter (moves and resizes of the window) and the splitters' splitterMoved
 * signals; they update m_normalFrame, m_listWidth or m_logHeight and restart one timer, whose
 * timeout writes the values through saveNow(). The other way, the constructor reads the two pane
 * sizes, restoreFrame() places the window, and attachEditor() hooks up an editor's splitters. An
 * editor may be attached before it has a size: the saved sizes are then put on when its splitters
 * are resized or the log pane is shown.
 */
#include "shell/MainWindowFrames.h"

#include "ui/WindowFrameText.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>

#include <algorithm>

namespace zemblaro {

namespace {

constexpr const char* kListSplitName = "editorSplit";
constexpr const char* kLogSplitName = "editorLogSplit";
// Set on a splitter once the saved sizes have been put on it.
constexpr const char* kAppliedProperty = "zemblaroSavedSizesApplied";

// A number outside 1 to 100000 counts as absent, so 0 or 250000 gives nothing and 320 gives 320.
// The bound also keeps the cast to int from losing digits.
std::optional<int> positiveInteger(const Preferences& preferences, const char* key)
{
    auto value = preferences.integerValue(key);
    if (!value || *value <= 0 || *value > 100000)
        return std::nullopt;
    return static_cast<int>(*value);
}

bool showsNormally(const QWidget& window)
{
    return window.isVisible()
        && !(window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

}  // namespace

// The window is the QObject parent and so deletes this object, which keeps the m_window reference
// valid for as long as it is used.
MainWindowFrames::MainWindowFrames(Preferences& preferences, const char* frameKey, QMainWindow& window)
    : QObject(&window)
    , m_preferences(preferences)
    , m_frameKey(frameKey)
    , m_window(window)
    , m_listWidth(positiveInteger(preferences, kSplitKey))
    , m_logHeight(positiveInteger(preferences, kLogHeightKey))
{
    m_save.setSingleShot(true);
    m_save.setInterval(kSaveDelayMs);
    connect(&m_save, &QTimer::timeout, this, [this] { saveNow(); });
    m_window.installEventFilter(this);
}

// An available area of 1280 by 720 gives 1200 by 640, and one of 1920 by 1080 gives the full 1240
// by 900. The lower bound of 1 keeps the size positive on an area smaller than the margins.
QSize MainWindowFrames::firstSize(const QSize& available)
{
    return QSize(std::max(1, std::min(kFirstWidth, available.width() - 2 * kScreenMargin)),
                 std::max(1, std::min(kFirstHeight, available.height() - 2 * kScreenMargin)));
}

std::optional<QRect> MainWindowFrames::frameFromText(const std::string& text)
{
    auto frame = windowFrameFromText(text);
    if (!frame || frame->width() < kLeastWidth || frame->height() < kLeastHeight)
        return std::nullopt;
    return frame;
}

void MainWindowFrames::restoreFrame()
{
    const auto text = m_preferences.stringValue(m_frameKey);
    if (savedWindowFrame(m_preferences, m_frameKey) && text && frameFromText(*text)) {
        restoreWindowFrame(m_preferences, m_frameKey, m_window);
        return;
    }
    // With no screen at all the window keeps the size it has and is only centred. The window's
    // minimum size wins over the margins: 1200 by 640 with a minimum height of 700 becomes 1200 by
    // 700.
    QScreen* screen = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
    if (screen)
        m_window.resize(firstSize(screen->availableGeometry().size()).expandedTo(m_window.minimumSize()));
    centreOnScreen(m_window);
}

void MainWindowFrames::attachEditor(QWidget* editor)
{
    if (!editor)
        return;
    if (auto* split = editor->findChild<QSplitter*>(kListSplitName)) {
        split->installEventFilter(this);
        // QSplitter sends splitterMoved for a dragged handle but not for setSizes(), so putting
        // the width on the other tabs does not come back here.
        connect(split, &QSplitter::splitterMoved, this, [this, split] {
            m_listWidth = split->sizes().value(0);
            // Every open tab follows: they share one layout.
            for (QSplitter* other : m_window.findChildren<QSplitter*>(kListSplitName)) {
                if (other != split)
                    applySplit(other);
            }
            scheduleSave();
        });
        applySplit(split);
    }
    if (auto* logSplit = editor->findChild<QSplitter*>(kLogSplitName)) {
        logSplit->installEventFilter(this);
        // Showing the pane need not resize the splitter, so the pane itself is watched for its
        // Show event.
        if (QWidget* log = logSplit->widget(1))
            log->installEventFilter(this);
        connect(logSplit, &QSplitter::splitterMoved, this, [this, logSplit] {
            // A hidden pane has the size 0 in sizes(); storing that would lose the height the user
            // chose.
            QWidget* log = logSplit->widget(1);
            if (!log || !log->isVisible())
                return;
            m_logHeight = logSplit->sizes().value(1);
            for (QSplitter* other : m_window.findChildren<QSplitter*>(kLogSplitName)) {
                if (other != logSplit)
                    applyLogHeight(other);
            }
            scheduleSave();
        });
        applyLogHeight(logSplit);
    }
}

void MainWindowFrames::applySplit(QSplitter* split)
{
    // Only once the splitter has its width: sizes given earlier would be stretched by the layout.
    const int total = split->width() - split->handleWidth();
    if (!m_listWidth || total <= 0)
        return;
    split->setProperty(kAppliedProperty, true);
    // With 995 pixels to share and a list of 300, the detail pane gets 695. When the list is wider
    // than the room, the detail pane is given 1 instead of a negative size.
    split->setSizes({*m_listWidth, std::max(1, total - *m_listWidth)});
}

void MainWindowFrames::applyLogHeight(QSplitter* split)
{
    QWidget* log = split->widget(1);
    const int total = split->height() - split->handleWidth();
    if (!m_logHeight || !log || !log->isVisible() || total <= 0)
        return;
    // The mark keeps later Show events of the log pane from applying the height again.
    split->setProperty(kAppliedProperty, true);
    split->setSizes({std::max(1, total - *m_logHeight), *m_logHeight});
}

// Answers false on every path: events are observed here and still reach the object they were sent
// to.
bool MainWindowFrames::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == &m_window) {
        if ((type == QEvent::Move || type == QEvent::Resize) && showsNormally(m_window)) {
            // pos() counts the window manager's frame and size() does not, which is the pair that
            // move() and resize() take.
            m_normalFrame = QRect(m_window.pos(), m_window.size());
            scheduleSave();
        }
        return false;
    }
    // The list and the log keep their width and height when the window grows or shrinks; the
    // detail pane takes the difference.
    if (auto* split = qobject_cast<QSplitter*>(watched)) {
        if (type == QEvent::Resize) {
            if (split->objectName() == QLatin1String(kListSplitName))
                applySplit(split);
            else
                applyLogHeight(split);
        }
        return false;
    }
    // The log pane shown for the first time takes the saved height.
    if (type == QEvent::Show) {
        if (auto* log = qobject_cast<QWidget*>(watched)) {
            auto* split = qobject_cast<QSplitter*>(log->parentWidget());
            if (split && !split->property(kAppliedProperty).toBool()) {
                QPointer<QSplitter> weak(split);
                // Put off to the next turn of the event loop, so that the splitter can lay out the
                // newly shown pane first. The tab may be gone by then, hence the weak pointer.
                QTimer::singleShot(0, this, [this, weak] {
                    if (weak)
                        applyLogHeight(weak);
                });
            }
        }
    }
    return false;
}

void MainWindowFrames::scheduleSave()
{
    m_save.start();
}

void MainWindowFrames::saveFrame()
{
    // A quit closes the window before its last write: the frame it last showed normally is kept
    // then, as it is for a minimised or maximised window.
    if (showsNormally(m_window))
        m_normalFrame = QRect(m_window.pos(), m_window.size());
    // A window that was never seen in its normal state leaves the stored frame as it was.
    if (m_normalFrame)
        saveWindowFrame(m_preferences, m_frameKey, *m_normalFrame);
}

void MainWindowFrames::saveNow()
{
    // A direct call also takes over a pending save, which would otherwise write a second time.
    m_save.stop();
    saveFrame();
    // A key with no stored value compares unequal as well, so the first width is written; an
    // unchanged one is not.
    if (m_listWidth && m_preferences.integerValue(kSplitKey) != *m_listWidth)
        m_preferences.set(kSplitKey, *m_listWidth);
    if (m_logHeight && m_preferences.integerValue(kLogHeightKey) != *m_logHeight)
        m_preferences.set(kLogHeightKey, *m_logHeight);
}

}  // namespace zemblaro
