#pragma once

#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <functional>

namespace zemblaro {

class OCRDebugWindow;

// The text-recognition debug window: a small floating window titled "Text Recognition Debug"
// with a caption, a square picture and the result lines. Nothing shows or fills it; the run
// engine only hides it, through the engine's OCRDebugWindow, to which attach() connects this
// window. The window is built on first access and then stays. Main thread only.
class OCRDebugWindowController
{
public:
    static constexpr const char* kWindowTitle = "Text Recognition Debug";

    OCRDebugWindowController() = default;
    ~OCRDebugWindowController();
    OCRDebugWindowController(const OCRDebugWindowController&) = delete;
    OCRDebugWindowController& operator=(const OCRDebugWindowController&) = delete;

    // Makes `engineWindow`'s hide() order this window out (building it on first use).
    void attach(OCRDebugWindow& engineWindow);

    QWidget* window();
    QLabel* targetLabel();
    QLabel* imageView();
    QTextEdit* resultsView();

    void hide();

private:
    void build();

    OCRDebugWindow* m_engineWindow = nullptr;
    QPointer<QWidget> m_window;
    QLabel* m_targetLabel = nullptr;
    QLabel* m_imageView = nullptr;
    QTextEdit* m_resultsView = nullptr;
};

}  // namespace zemblaro
