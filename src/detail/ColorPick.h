#pragma once

#include "core/Geometry.h"
#include "core/OCRFilter.h"
#include "detail/ImageFormPicks.h"
#include "detail/OCRFilterAccess.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zemblaro {

class ActionDetailBuilder;

inline constexpr const char* kColorPickedPrefix = "💧 Color picked: ";
inline constexpr const char* kColorPickCancelledText = "⎋ Color pick cancelled";
inline constexpr const char* kNoColorText = "(none)";

// Whether the hex text on a colour is drawn black: its weighted brightness exceeds 140.
bool swatchTextIsBlack(const OCRColor& color);

// The picked colour of the colour filter, with its hex form in a contrasting colour; a click runs
// `onClick`.
class ColorSwatchView final : public QWidget
{
public:
    explicit ColorSwatchView(QWidget* parent = nullptr);

    void setColor(std::optional<OCRColor> color);

    const std::optional<OCRColor>& color() const { return m_color; }

    // The text drawn on the swatch.
    QString text() const;

    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::optional<OCRColor> m_color;
};

// The magnifier beside the pointer while a colour is picked: the sample enlarged with nearest
// scaling, its centre marked, and the hex form below. One per pick; it never takes input.
class ColorLoupePanel final : public QWidget
{
public:
    ColorLoupePanel();

    // Shows the panel with its top-left corner 18 points right of and below `pointer` (root-window
    // pixels, as the samples are).
    void showAt(Point pointer);
    void moveNear(Point pointer);
    void setSample(std::optional<OCRColor> color, const QImage& image);
    void hidePanel();

    const std::optional<OCRColor>& sampleColor() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<OCRColor> m_color;
    QImage m_image;
};

// Samples the colour under the pointer: at most one capture in flight; moves during a capture
// only replace the pending point, so the newest location is sampled next.
class ColorPickSession
{
public:
    static constexpr int kSampleSide = 15;

    // Captures the square of `rect` (top-left root-window pixels) and calls back on the main
    // thread with the picture or nothing.
    using Capture = std::function<void(const Rect& rect, std::function<void(std::optional<cv::Mat>)> done)>;

    explicit ColorPickSession(Capture capture);

    std::function<void(const OCRColor&, const cv::Mat&)> onColorChange;

    void start(Point pointer);
    void moveTo(Point pointer);
    void stop();

    const std::optional<OCRColor>& lastColor() const { return m_lastColor; }

    bool capturing() const { return m_capturing; }

private:
    void captureNext();

    Capture m_capture;
    std::optional<Point> m_pending;
    bool m_capturing = false;
    bool m_stopped = false;
    std::optional<OCRColor> m_lastColor;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The pointer capture of the colour pick through a pointer and keyboard grab of a tiny window of
// its own: moves and Escape are reported, the first press is taken and reaches no other window.
std::unique_ptr<ColorPickInput> makeGrabColorPickInput();

// Starts a colour pick for the action behind `access`: the swatch shows every sample, a click
// stores the last one and logs it, Escape restores the stored colour. `onPicked` runs after a
// committed pick.
void startColorPick(ActionDetailBuilder& builder,
                    const OCRFilterAccess& access,
                    QPointer<ColorSwatchView> swatch,
                    std::function<void()> onPicked);

}  // namespace zemblaro
