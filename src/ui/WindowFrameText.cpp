#include "ui/WindowFrameText.h"

#include <QRegularExpression>
#include <QString>

namespace zemblaro {

std::string windowFrameText(const QRect& frame)
{
    return "{{" + std::to_string(frame.x()) + ", " + std::to_string(frame.y()) + "}, {" + std::to_string(frame.width())
        + ", " + std::to_string(frame.height()) + "}}";
}

std::optional<QRect> windowFrameFromText(std::string_view text)
{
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

}  // namespace zemblaro
