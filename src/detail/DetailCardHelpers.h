#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace zemblaro {

// Label colours of the forms, resolved from a palette: secondary for row labels and hints,
// tertiary for card titles, units and placeholders.
QColor secondaryLabelColor(const QPalette& palette);
QColor tertiaryLabelColor(const QPalette& palette);
QColor separatorColor(const QPalette& palette);
// The background of cards and pills: between the window and the fields, so fields stand out.
QColor cardBackgroundColor(const QPalette& palette);

// A rounded card with its title and a separator above a vertical stack of rows.
class CardView final : public QFrame
{
public:
    CardView(const QString& title, const QPalette& palette, QWidget* parent = nullptr);

    // The rows of the card are placed here.
    QVBoxLayout* stack() const { return m_stack; }

private:
    QVBoxLayout* m_stack = nullptr;
};

// A label laid over an empty text editor; the mouse goes through it to the editor below. It
// stands at `placeAt`'s point of its parent and wraps its text at the parent's width, less the
// same inset at the right, following the parent's size and its own font.
class PlaceholderLabel final : public QLabel
{
public:
    PlaceholderLabel(const QString& text, QWidget* parent);

    void placeAt(QPoint topLeft);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QPoint m_topLeft;
};

// The target of an info button: shows its help text in a popup below the button; a second click
// closes it, and a click elsewhere too.
class ActionInfoButtonBridge final : public QObject
{
public:
    ActionInfoButtonBridge(QString descriptionText, QObject* parent);

    void show(QWidget* sender);

    const QString& descriptionText() const { return m_descriptionText; }

    QWidget* popover() const { return m_popover; }

private:
    const QString m_descriptionText;
    QPointer<QFrame> m_popover;
};

// The label at the left of every labelled row: 12 pt, medium weight, secondary colour.
QLabel* makeStandardRowLabel(const QString& title, const QPalette& palette);

// A small help button showing `info` as its tooltip and, when clicked, in a popup.
QToolButton* makeInfoButton(const QString& info, const QPalette& palette);

// Fixes a row label at the 100 pt of the label column. A title wider than that (in a wide font,
// or a long one) wraps onto a second line rather than being cut.
void fixRowLabelWidth(QLabel& label);

// Appends to `card` a row of `label` (100 pt wide) and `control`, followed by a flexible spacer
// and an info button when `info` is not empty. The row is returned.
QWidget* makeLabeledRow(CardView& card, QLabel* label, QWidget* control, const QString& info, bool alignTop = false);

// The row variant for tall editors: label, control filling the width, info button right after.
QWidget* makeStretchedRow(CardView& card, QLabel* label, QWidget* control, const QString& info);

// A text centred on the window background: the pane without a single selected action.
QWidget* makePlaceholderView(const QString& text, const QPalette& palette);

}  // namespace zemblaro
