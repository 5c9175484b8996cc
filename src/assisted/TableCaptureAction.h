#pragma once

#include "assisted/AssistedActions.h"
#include "vision/OCRObservation.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace zemblaro {

struct TableCaptureSettings;

// Log lines of the table capture.
inline constexpr const char* kTableCaptureNoTable = "⚠️ 표 캡처 — 테이블이 선택되지 않았습니다";
inline constexpr const char* kTableCaptureNoScanArea = "⚠️ Table capture — scan area not set";
inline constexpr const char* kTableCaptureFailed = "⚠️ Table capture — screen capture failed";
inline constexpr const char* kTableCaptureSavedPrefix = "📋 Table capture — ";
inline constexpr const char* kTableCaptureRowsInfix = ": ";
inline constexpr const char* kTableCaptureRowsSuffix = " row(s) appended";

// The pixel rectangles of the grid's cells over a width x height capture, row by row. The
// dividers are fractions of the area; a cell between two equal dividers is empty.
std::vector<std::vector<cv::Rect>> tableCellRects(const TableCaptureSettings& settings, int width, int height);

// One cell's text: its lines in reading order, their best readings joined by spaces.
std::string tableCellText(const std::vector<OCRObservation>& observations);

// Reads the referenced table's scan area as a grid and appends one row per grid row.
void runTableCapture(const ActionContext& context, const AssistedActionServices& services);

}  // namespace zemblaro
