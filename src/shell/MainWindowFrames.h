#pragma once

#include "core/Preferences.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <optional>
#include <string>

class QMainWindow;
class QScreen;
class QSplitter;

namespace zemblaro {

// Keeps the main window's frame, the width of its tabs' action lists and the height of their log
// panes in the preferences, written a moment after each change (a killed program keeps the last
// ones), and puts them back at start. Main thread only.
class MainWindowFrames final : public QObject
{
public:
    static constexpr const char* kSplitKey = "mainWindow.listWidth.v1";
    static constexpr const char* kLogHeightKey = "mainWindow.logHeight.v1";
    // A burst of moves and resizes is written once.
    static constexpr int kSaveDelayMs = 300;
    // The first size: the detail pane holds the widest form beside a list of readable width.
    static constexpr int kFirstWidth = 1240;
    static constexpr int kFirstHeight = 900;
    // What is kept clear around the first frame on a smaller screen.
    static constexpr int kScreenMargin = 40;
    // A kept frame smaller than this is no frame of the window's.
    static constexpr int kLeastWidth = 200;
    static constexpr int kLeastHeight = 150;

    MainWindowFrames(Preferences& preferences, const char* frameKey, QMainWindow& window);

    // Puts the window at its saved frame; the first time (or when the saved one lies off every
    // screen), gives it the first size and centres it on the screen.
    void restoreFrame();
    // The editor's list/detail split and log pane follow the saved ones; the user's changes to them
    // are saved. `editor` holds the splitters "editorSplit" and "editorLogSplit".
    void attachEditor(QWidget* editor);
    // Writes what is waiting now.
    void saveNow();

    // The first frame's size on a screen with this available area.
    static QSize firstSize(const QSize& available);
    // The frame of a kept text; nothing for a frame too small to be the window's (a damaged text).
    static std::optional<QRect> frameFromText(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleSave();
    void applySplit(QSplitter* split);
    void applyLogHeight(QSplitter* split);
    void saveFrame();

    Preferences& m_preferences;
    const char* m_frameKey;
    QMainWindow& m_window;
    QTimer m_save;
    std::optional<QRect> m_normalFrame;  // the last frame the window showed neither minimised nor maximised
    std::optional<int> m_listWidth;
    std::optional<int> m_logHeight;
};

}  // namespace zemblaro
