#pragma once

#include <QLabel>

namespace zemblaro {

// A one-line label that draws its text cut at the tail with an ellipsis where it is too narrow,
// and shows the whole text as its tooltip then. text() stays the whole text.
class TailTruncatedLabel final : public QLabel
{
public:
    explicit TailTruncatedLabel(QWidget* parent = nullptr);

    // Whether the text is cut at the label's width now.
    bool isTruncated() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString shownText() const;
};

}  // namespace zemblaro
