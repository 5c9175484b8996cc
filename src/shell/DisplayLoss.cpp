#include "shell/DisplayLoss.h"

#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "platform/SessionChecks.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace zemblaro {

namespace {

DisplayLoss* s_current = nullptr;
QtMessageHandler s_previousHandler = nullptr;

// What the toolkit's xcb platform warns, on the main thread, right before it calls exit(1).
constexpr const char* kConnectionBroke = "The X11 connection broke";

bool onMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (s_previousHandler)
        s_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtWarningMsg && s_current && onMainThread()
        && DisplayLoss::saysConnectionBroke(message.toUtf8().constData()))
        s_current->end();
}

}  // namespace

DisplayLoss::DisplayLoss(SessionChecks& checks, AppLogger& logger, std::function<void()> lastAttempt)
    : m_logger(logger)
    , m_lastAttempt(std::move(lastAttempt))
{
    s_current = this;
    s_previousHandler = qInstallMessageHandler(handleMessage);
    m_notice = checks.whenDisplayLost([] {
        MainQueue::post([] {
            if (s_current)
                s_current->end();
        });
    });
}

DisplayLoss::~DisplayLoss()
{
    m_notice.dispose();
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    s_current = nullptr;
}

bool DisplayLoss::saysConnectionBroke(const char* message)
{
    return message && std::strncmp(message, kConnectionBroke, std::strlen(kConnectionBroke)) == 0;
}

void DisplayLoss::end()
{
    // Reached again from inside the last attempt (the toolkit noticed meanwhile): nothing more
    // can be done than ending with what was written.
    if (!m_ending.exchange(true)) {
        m_logger.log(kLogLine);
        if (m_lastAttempt)
            m_lastAttempt();
    }
    std::cout.flush();
    std::fflush(nullptr);
    // Not exit(): other threads may still use what the exit handlers would destroy, and the
    // toolkit's objects must not be torn down on a connection that is gone.
    ::_exit(kExitStatus);
}

}  // namespace zemblaro
