#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// One piece of the log pane's text: the colour is empty for the line feeds between lines.
struct LogRun
{
    QString text;
    std::optional<QColor> color;
};

// The colour of a log line, by the symbol it starts with.
QColor logLineColor(const QString& text, const QPalette& palette);
// The log's text as coloured pieces: each line's time stamp dimmed, the rest in its line's colour.
std::vector<LogRun> attributedLog(const std::string& text, const QPalette& palette);

}  // namespace zemblaro
