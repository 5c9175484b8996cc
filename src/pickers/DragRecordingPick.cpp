/*
 * Records a mouse drag into an action's waypoints and saves an annotated picture of it.
 * recordDrag() opens a pick, starts a recorder and moves its reports to the main thread, where the
 * start, sample and end steps fill buffers shared by the callbacks. The end step stores the
 * waypoints, requests the picture and closes the pick. A shared flag lets only the first outcome
 * count, so steps still queued after it do nothing. removeDragWaypoints() cuts a stored path down
 * to its end point.
 */
#include "pickers/DragRecordingPick.h"

#include "pickers/PickButton.h"

#include "core/MainQueue.h"
#include "engine/InputRecorders.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zemblaro {

namespace {

// Cuts towards zero instead of rounding: 12.9 reads 12 and -3.7 reads -3.
std::string wholeText(double value)
{
    return std::to_string(static_cast<std::int64_t>(std::trunc(value)));
}

void log(PickerContext& context, const std::string& line)
{
    context.logger().log(line);
}

QImage matImage(const cv::Mat& bgra)
{
    // The QImage only borrows the matrix's pixels, so copy() gives it its own before the matrix
    // can go. Passing the step keeps rows with padding aligned.
    return QImage(bgra.data, bgra.cols, bgra.rows, static_cast<int>(bgra.step), QImage::Format_ARGB32).copy();
}

cv::Mat imageMat(const QImage& image)
{
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    cv::Mat view(argb.height(),
                 argb.width(),
                 CV_8UC4,
                 const_cast<uchar*>(argb.constBits()),
                 static_cast<std::size_t>(argb.bytesPerLine()));
    // The view points into the local image, so it has to be cloned before that image is destroyed.
    return view.clone();
}

}  // namespace

// Takes the bounding box of the start and the points, leaves 60 on each side and enforces a
// minimum of 200 around the same centre. From (100, 100) to (300, 110) the width is 200 + 120 =
// 320 and the height of 130 is raised to 200, which gives x = 40 and y = 5. The result is not
// limited to the screen, so x and y can be negative.
Rect dragPreviewRect(Point start, const std::vector<Point>& points)
{
    double minX = start.x;
    double maxX = start.x;
    double minY = start.y;
    double maxY = start.y;
    for (const Point& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    double width = std::max(maxX - minX + 120, 200.0);
    double height = std::max(maxY - minY + 120, 200.0);
    return {(minX + maxX) / 2 - width / 2, (minY + maxY) / 2 - height / 2, width, height};
}

QImage annotatedDragPreview(const QImage& capture, const Rect& region, Point start, const std::vector<Point>& points)
{
    QImage canvas = capture.convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // Qt's canvas has y downwards, like stored points: a point maps by the region's origin alone.
    auto local = [&](Point p) {
        return QPointF(p.x - region.x, p.y - region.y);
    };
    if (!points.empty()) {
        QPainterPath path(local(start));
        for (const Point& p : points)
            path.lineTo(local(p));
        painter.setPen(QPen(QColor(255, 204, 0, 230), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    auto dot = [&](Point p, QColor colour) {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(colour);
        painter.drawEllipse(local(p), 10, 10);
    };
    // The dots come after the path so that the line does not cover them. Without points only the
    // start dot is drawn.
    dot(start, QColor(52, 199, 89));
    if (!points.empty())
        dot(points.back(), QColor(255, 59, 48));
    painter.end();
    return canvas;
}

void recordDrag(PickerContext& context,
                QAbstractButton* button,
                const std::shared_ptr<AutoAction>& action,
                std::function<void(bool)> done)
{
    if (!action)
        return;
    // The raw pointer goes into callbacks and posted steps, so the context has to outlive them.
    PickerContext* ctx = &context;
    QPointer<QAbstractButton> weakButton(button);
    std::weak_ptr<AutoAction> weakAction = action;
    auto recorder = std::make_shared<MouseDragRecorder>(context.services().inputObserver, context.logger());
    auto ended = std::make_shared<bool>(false);
    auto samples = std::make_shared<std::vector<DragWaypoint>>();
    auto start = std::make_shared<Point>();
    auto restore = [ctx, weakButton, done, ended](bool stored) {
        *ended = true;
        if (weakButton)
            setPickRunning(weakButton, false);
        MainQueue::post([ctx] { ctx->scanPreviewPanel().hidePreview(); });
        if (done)
            done(stored);
    };

    PickOptions options;
    options.owner = button;
    options.sender = button;
    auto pick = context.activePick().begin(options, [ctx, recorder, restore, ended] {
        // The pick posts this callback, so an end step that was already queued can complete the
        // recording first; the flag then prevents a second report.
        if (*ended)
            return;
        recorder->stop();
        restore(false);
        log(*ctx, kDragRecordingCancelledLine);
    });
    if (button)
        setPickRunning(button, true);
    context.scanPreviewPanel().showPreview(QSize(40, 40));
    std::weak_ptr<PickHandle> weakPick = pick;

    // The recorder reports on the observer's thread; the steps run on the main thread, in order.
    recorder->onStart = [ctx, weakAction, samples, start, ended](Point p) {
        MainQueue::post([ctx, weakAction, samples, start, ended, p] {
            if (*ended)
                return;
            *start = p;
            if (auto target = weakAction.lock())
                target->point.push(p);
            samples->clear();
            log(*ctx, kDragRecordingStartPrefix + wholeText(p.x) + ", " + wholeText(p.y) + ")");
        });
    };
    recorder->onSample = [samples, ended](Point p, std::int64_t ms) {
        MainQueue::post([samples, ended, p, ms] {
            if (!*ended)
                samples->push_back({p, ms});
        });
    };
    recorder->onEnd = [ctx, weakAction, weakPick, samples, start, restore, ended](Point p, std::int64_t ms) {
        MainQueue::post([ctx, weakAction, weakPick, samples, start, restore, ended, p, ms] {
            if (*ended)
                return;
            // The release point joins the samples, so the list is not empty from here on and its
            // last entry is where the drag ended.
            samples->push_back({p, ms});
            auto target = weakAction.lock();
            if (!target) {
                // The action went during the drag: nothing is kept, and the log says so.
                restore(false);
                log(*ctx, kDragRecordingCancelledLine);
                if (auto pickHandle = weakPick.lock())
                    pickHandle->finish();
                return;
            }
            setDragWaypoints(*target, *samples);
            std::vector<Point> points;
            for (const auto& s : *samples)
                points.push_back(s.point);
            Rect region = dragPreviewRect(*start, points);
            ScreenCapture* capture = ctx->services().capture;
            OCRSnapshotStore* snapshots = ctx->services().snapshots;
            if (capture && snapshots) {
                Point from = *start;
                // Captured by value, so the callback does not depend on this step's locals, and
                // target keeps the action alive for it. A missing or empty image only means no
                // snapshot; the waypoints are already stored.
                capture->capturePickImage(region, false, [target, snapshots, region, from, points](auto image) {
                    if (!image || image->empty())
                        return;
                    QImage annotated = annotatedDragPreview(matImage(*image), region, from, points);
                    snapshots->save(imageMat(annotated), target->id());
                });
            }
            restore(true);
            log(*ctx,
                kDragRecordingDonePrefix + std::to_string(samples->size()) + " waypoints, " + std::to_string(ms)
                    + "ms (end " + wholeText(p.x) + ", " + wholeText(p.y) + ")");
            if (auto pickHandle = weakPick.lock())
                pickHandle->finish();
        });
    };
    if (!recorder->start()) {
        // No input to record: the pick ends at once and the window comes back.
        pick->cancel();
        return;
    }
    // Handed over only after a successful start. From now on the end of the pick stops the
    // recorder, and if the pick has already ended, own() stops it right here.
    pick->own([recorder] { recorder->stop(); });
}

bool removeDragWaypoints(PickerContext& context, const std::shared_ptr<AutoAction>& action)
{
    if (!action)
        return false;
    // A path of five points keeps the fifth and logs four as removed. With fewer than two there is
    // nothing to remove, and the action stays unchanged.
    std::vector<Point> path = dragPoints(*action);
    if (path.size() < 2)
        return false;
    Point last = path.back();
    setDragPoints(*action, {last});
    log(context,
        "✂️ 드래그 중간 포인트 " + std::to_string(path.size() - 1) + "개 제거 — 끝 지점 ("
            + wholeText(last.x) + ", " + wholeText(last.y) + ")만 유지");
    return true;
}

}  // namespace zemblaro
