// SPDX-License-Identifier: Apache-2.0
#pragma once

// The texts of the status line (Text8), which is narrow: each status comes as
// a list of wordings, longest first, all saying the same; the line shows the
// first that fits and its tooltip the first one, whole.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

class QFontMetrics;

namespace tressel {
struct BatchReport;
struct ProgressEvent;
struct UndoReport;
}  // namespace tressel

// A file at least this large shows how far a run or a preview is within it.
constexpr std::uint64_t kShowPercentFrom = std::uint64_t{64} << 20;

// n in the user's locale, always with its digit groups ("12,000").
QString groupedNumber(std::uint64_t n);

// Every run of ASCII digits in text, grouped as groupedNumber() does.
QString groupDigits(const QString& text);

// The first of wordings that fits width pixels in fm; when none does, the
// last one elided in the middle. Empty wordings give an empty text.
QString fitText(const QFontMetrics& fm, int width, const QStringList& wordings);

// "Working on i of n", with " (p%)" when percent is 0 or more.
QStringList workingStatus(std::size_t entry, std::size_t count, int percent = -1);
// "Stopping at i of n…" once a stop was asked for during entry i.
QStringList stoppingStatus(std::size_t entry, std::size_t count);
// A progress event as the line shows it: an entry started as workingStatus
// ("Restoring i of n" for an undo), the end "Finished", "Finished: k of n
// files failed" or "Stopped: d of n files done"; an entry done shows nothing.
QStringList progressStatus(const tressel::ProgressEvent& event);
// How a run ended: progressStatus of the event its report ends with.
QStringList runEndStatus(const tressel::BatchReport& report);
// How an undo ended: "Undone: k of n files restored" and what was left.
QStringList undoEndStatus(const tressel::UndoReport& report);
