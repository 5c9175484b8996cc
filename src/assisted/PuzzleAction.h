#pragma once

#include "assisted/AssistedActions.h"

namespace zemblaro {

// Log lines of the puzzle action.
inline constexpr const char* kPuzzleNoScanArea = "⚠️ Puzzle — scan area not set";
inline constexpr const char* kPuzzleNoSolver = "⚠️ Puzzle — no puzzle solver is available";
inline constexpr const char* kPuzzleNoPuzzle = "🧩 Puzzle — no puzzle found";
inline constexpr const char* kPuzzleFoundPrefix = "🧩 Puzzle — ";
inline constexpr const char* kPuzzleSimilarityInfix = " (similarity ";
inline constexpr const char* kPuzzleStepsInfix = ") → ";
inline constexpr const char* kPuzzleStepsSuffix = " step(s)";
inline constexpr const char* kPuzzleSolved = "✅ Puzzle solved";
inline constexpr const char* kPuzzleTimedOutPrefix = "⏱ Puzzle not solved within ";
inline constexpr const char* kPuzzleTimedOutSuffix = "s";
inline constexpr const char* kPuzzleUserClick = "🖱 Puzzle stopped — the user clicked";
inline constexpr const char* kPuzzleCaptureFailed = "⚠️ Puzzle — screen capture failed";
inline constexpr const char* kPuzzleSolverFailedPrefix = "❌ Puzzle solver failed: ";

// Captures the scan area, asks the solver for the kind and the steps and performs them until no
// puzzle is left, the user clicks, or the time limit passes.
void runPuzzle(const ActionContext& context, const AssistedActionServices& services);

}  // namespace zemblaro
