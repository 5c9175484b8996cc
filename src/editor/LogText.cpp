/*
 * Turns the log's text into coloured runs: attributedLog() cuts it into lines, splits off a
 * leading time stamp and asks logLineColor() for the colour of what remains.
 */
#include "editor/LogText.h"

#include <QStringList>

#include <initializer_list>

namespace zemblaro {

QColor logLineColor(const QString& text, const QPalette& palette)
{
    QString t = text;
    while (!t.isEmpty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove(0, 1);
    while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\t'))
        t.chop(1);
    auto starts = [&t](std::initializer_list<const char*> prefixes) {
        for (const char* p : prefixes)
            if (t.startsWith(QString::fromUtf8(p)))
                return true;
        return false;
    };
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.55f);
    // The first matching group wins, and a line with none of these symbols gets the palette's
    // plain text colour.
    if (starts({"▶", "✓", "✅"}))
        return QColor(40, 180, 75);
    if (starts({"⏹"}))
        return secondary;
    if (starts({"⚠️", "⚠", "⏱"}))
        return QColor(255, 149, 0);
    if (starts({"❌"}))
        return QColor(255, 59, 48);
    if (starts({"🔐", "🪟", "🔍", "🆕", "🌐", "➕"}))
        return QColor(0, 122, 255);
    if (starts({"🗑"}))
        return secondary;
    return palette.color(QPalette::Text);
}

std::vector<LogRun> attributedLog(const std::string& text, const QPalette& palette)
{
    std::vector<LogRun> runs;
    QColor tertiary = palette.color(QPalette::WindowText);
    tertiary.setAlphaF(0.3f);
    const QStringList lines = QString::fromStdString(text).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // The test checks only the brackets and the space, not the digits: "[12:34:56] ▶ Run"
        // gives the 11 characters "[12:34:56] " and then "▶ Run".
        if (line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') {
            runs.push_back({line.left(11), tertiary});
            line = line.mid(11);
        }
        if (!line.isEmpty())
            runs.push_back({line, logLineColor(line, palette)});
        // Line feeds go between lines only, so "a\nb" gives three runs and no line feed is added
        // after the last line.
        if (i + 1 < lines.size())
            runs.push_back({QStringLiteral("\n"), std::nullopt});
    }
    return runs;
}

}  // namespace zemblaro
