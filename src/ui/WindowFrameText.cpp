/*
 * Stores a window's place as text in the preferences and brings it back. Restoring parses the
 * text, then checks the frame against the present screens; if either step yields nothing, the
 * window is centred instead.
 */
#include "ui/WindowFrameText.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace zemblaro {

std::string windowFrameText(const QRect& frame)
{
    return "{{" + std::to_string(frame.x()) + ", " + std::to_string(frame.y()) + "}, {" + std::to_string(frame.width())
        + ", " + std::to_string(frame.height()) + "}}";
}

std::optional<QRect> windowFrameFromText(std::string_view text)
{
    // The whole text must match, spaces included. Six digits per number keep toInt within the
    // range of int.
    static const QRegularExpression pattern(R"(^\{\{(-?\d{1,6}), (-?\d{1,6})\}, \{(\d{1,6}), (\d{1,6})\}\}$)");
    auto match = pattern.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!match.hasMatch())
        return std::nullopt;
    QRect frame(
        match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt());
    if (frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    return frame;
}

void saveWindowFrame(Preferences& preferences, const std::string& name, const QWidget& window)
{
    // pos() and size() are the counterparts of the move() and resize() in restoreWindowFrame.
    // Mixing in geometry() would shift the window by its title bar on each round.
    saveWindowFrame(preferences, name, QRect(window.pos(), window.size()));
}

void saveWindowFrame(Preferences& preferences, const std::string& name, const QRect& frame)
{
    const std::string text = windowFrameText(frame);
    if (preferences.stringValue(name) != text)
        preferences.set(name, text);
}

std::optional<QRect> savedWindowFrame(const Preferences& preferences, const std::string& name)
{
    std::optional<QRect> frame;
    if (auto text = preferences.stringValue(name))
        frame = windowFrameFromText(*text);
    if (!frame)
        return std::nullopt;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Any overlap is enough, even a corner. The available area leaves out panels, so a frame
        // wholly behind one counts as lost.
        if (screen->availableGeometry().intersects(*frame))
            return frame;
    }
    return std::nullopt;
}

void restoreWindowFrame(Preferences& preferences, const std::string& name, QWidget& window)
{
    if (auto frame = savedWindowFrame(preferences, name)) {
        // A saved 300 x 200 with a minimum of 400 x 150 becomes 400 x 200.
        window.resize(frame->size().expandedTo(window.minimumSize()));
        window.move(frame->topLeft());
        return;
    }
    centreOnScreen(window);
}

void centreOnScreen(QWidget& window)
{
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    // Uses the window's present size, so resize before calling this.
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

}  // namespace zemblaro
