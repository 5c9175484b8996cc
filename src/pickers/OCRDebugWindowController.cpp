/*
 * Builds a floating tool window on demand and lets the engine's window object hide it through a
 * callback. Each accessor goes through window(), which builds the widgets if there are none, so
 * callers need no set-up order. The controller owns the parentless window; the labels and the text
 * view belong to that window.
 */
#include "pickers/OCRDebugWindowController.h"

#include "engine/OCRDebugWindow.h"

#include <QFontDatabase>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zemblaro {

namespace {

// A picture view whose height follows its width; the window grows to keep the list below it.
class SquareLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Setting the height causes another resize, and the comparison ends that loop: at 400 wide and
    // 340 high the height becomes 400, and the next call finds both equal.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        if (height() != width())
            setFixedHeight(width());
    }
};

}  // namespace

OCRDebugWindowController::~OCRDebugWindowController()
{
    // The handler captures this controller, so it must be cleared before the controller goes. Only
    // a raw pointer is kept: an attached engine window has to outlive this object.
    if (m_engineWindow)
        m_engineWindow->setHideHandler(nullptr);
    // The QPointer is null if the window was already destroyed, and deleting null does nothing.
    delete m_window.data();
}

void OCRDebugWindowController::attach(OCRDebugWindow& engineWindow)
{
    m_engineWindow = &engineWindow;
    engineWindow.setHideHandler([this] { hide(); });
}

void OCRDebugWindowController::build()
{
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    window->setObjectName("OCRDebugWindow");
    window->setWindowTitle(QWidget::tr(kWindowTitle));
    window->setGeometry(30, 30, 360, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(8);

    m_targetLabel = new QLabel(window);
    m_targetLabel->setObjectName("targetLabel");
    QFont caption = m_targetLabel->font();
    caption.setPixelSize(12);
    caption.setWeight(QFont::DemiBold);
    m_targetLabel->setFont(caption);
    // Plain text keeps a caption that contains markup characters from being rendered as rich text.
    m_targetLabel->setTextFormat(Qt::PlainText);
    // The ignored horizontal size hint keeps a long caption from widening the window.
    m_targetLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_imageView = new SquareLabel(window);
    m_imageView->setObjectName("imageView");
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setScaledContents(false);
    m_imageView->setStyleSheet("QLabel#imageView { border: 1px solid rgba(255, 204, 0, 128); }");
    m_imageView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 360 of window width less the margins of 10 on both sides leaves 340, so the view starts
    // square.
    m_imageView->setFixedHeight(340);  // the width of a new window's view

    m_resultsView = new QTextEdit(window);
    m_resultsView->setObjectName("resultsView");
    m_resultsView->setReadOnly(true);
    m_resultsView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_resultsView->setFrameShape(QFrame::NoFrame);
    m_resultsView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_resultsView->setLineWrapMode(QTextEdit::WidgetWidth);
    QFont mono("Menlo");
    if (!QFontDatabase::families().contains("Menlo"))
        mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_resultsView->setFont(mono);
    m_resultsView->document()->setDocumentMargin(4);
    m_resultsView->setMinimumHeight(80);

    layout->addWidget(m_targetLabel);
    layout->addWidget(m_imageView);
    // The only stretch factor is here, so spare height goes to the results.
    layout->addWidget(m_resultsView, 1);
    m_window = window;
}

QWidget* OCRDebugWindowController::window()
{
    // If the window was destroyed elsewhere, this builds a new one, and build() replaces the child
    // pointers too.
    if (!m_window)
        build();
    return m_window;
}

QLabel* OCRDebugWindowController::targetLabel()
{
    window();
    return m_targetLabel;
}

QLabel* OCRDebugWindowController::imageView()
{
    window();
    return m_imageView;
}

QTextEdit* OCRDebugWindowController::resultsView()
{
    window();
    return m_resultsView;
}

void OCRDebugWindowController::hide()
{
    // The first hide builds the window, which then stays hidden.
    window()->hide();
}

}  // namespace zemblaro
