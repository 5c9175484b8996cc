#pragma once

#include <QAbstractButton>
#include <QColor>

class QLabel;

namespace zemblaro {

// The branded button that starts the Google sign-in: a white (light) or near-black (dark)
// rectangle with rounded corners and a thin border, the Google logo and the title centred in it.
// It follows the application's colour scheme and shows a pressed background while held.
class GoogleSignInButton final : public QAbstractButton
{
public:
    static constexpr const char* kTitle = "Sign in with Google";
    static constexpr int kHeight = 40;
    static constexpr int kHorizontalInset = 14;
    static constexpr int kGap = 10;
    static constexpr int kLogoSize = 18;
    static constexpr int kCornerRadius = 6;
    static constexpr double kDisabledOpacity = 0.45;

    struct Colours
    {
        QColor background;
        QColor pressedBackground;
        QColor border;
        QColor title;
    };

    static Colours lightColours();
    static Colours darkColours();
    // The logo drawn at `side` pixels.
    static QPixmap logo(int side);

    explicit GoogleSignInButton(QWidget* parent = nullptr);

    // Whether the dark set is in use: the window colour of the palette is dark.
    bool isDark() const;
    Colours colours() const;

    // The opacity the button is drawn with: 1 enabled, 0.45 disabled.
    double opacity() const { return isEnabled() ? 1.0 : kDisabledOpacity; }

    bool isPressed() const { return isDown(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int contentWidth() const;
};

}  // namespace zemblaro
