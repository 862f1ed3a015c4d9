// SPDX-License-Identifier: Apache-2.0
#include "status_text.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>
#include <algorithm>
#include <climits>

#include "tressel/batch.h"
#include "tressel/events.h"
#include "tressel/journal.h"

namespace {

// Gives the texts below a translation context of their own.
class StatusLine {
    Q_DECLARE_TR_FUNCTIONS(StatusLine)
};

// For tr()'s plural forms, which take an int; the numbers themselves go in
// with arg(), grouped.
int plural(std::size_t n) {
    // Capped because a larger count could turn negative as an int; the result only chooses the
    // plural form.
    return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

QString num(std::uint64_t n) {
    return groupedNumber(n);
}

}  // namespace

QString groupedNumber(std::uint64_t n) {
    // A copy of the default locale, so the option changed below affects this call alone.
    QLocale locale;
    // The C locale leaves the groups out by default.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qulonglong>(n));
}

QString groupDigits(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size();) {
        // isDigit() also accepts digits of other scripts; the second test passes those through
        // unchanged.
        if (!text[i].isDigit() || text[i].unicode() > 0x7f) {
            out += text[i++];
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && text[j].unicode() >= '0' && text[j].unicode() <= '9')
            ++j;
        bool ok = false;
        const qulonglong n = text.mid(i, j - i).toULongLong(&ok);
        // In an English locale "12000 files" has its run at 0 to 5 and becomes "12,000 files". A
        // run too large for 64 bits fails to convert and is copied as it stands.
        out += ok ? groupedNumber(n) : text.mid(i, j - i);
        i = j;
    }
    return out;
}

QString fitText(const QFontMetrics& fm, int width, const QStringList& wordings) {
    if (wordings.isEmpty())
        return {};
    for (const QString& w : wordings) {
        if (fm.horizontalAdvance(w) <= width)
            return w;
    }
    return fm.elidedText(wordings.last(), Qt::ElideMiddle, width);
}

QStringList workingStatus(std::size_t entry, std::size_t count, int percent) {
    const QString i = num(entry);
    const QString n = num(count);
    // A negative percent, the default, means that progress within the entry is not shown.
    if (percent < 0)
        return {StatusLine::tr("Working on %1 of %2").arg(i, n),
                StatusLine::tr("%1 of %2").arg(i, n),
                StatusLine::tr("%1/%2").arg(i, n)};
    const QString p = QString::number(percent);
    // In "(%3%)" the %3 is replaced and the last % is printed: entry 3 of 12 at 40 reads "Working
    // on 3 of 12 (40%)". The shortest wording gives up the percentage first.
    return {StatusLine::tr("Working on %1 of %2 (%3%)").arg(i, n, p), StatusLine::tr("%1 of %2 (%3%)").arg(i, n, p),
            StatusLine::tr("%1/%2 (%3%)").arg(i, n, p), StatusLine::tr("%1/%2").arg(i, n)};
}

QStringList stoppingStatus(std::size_t entry, std::size_t count) {
    return {StatusLine::tr("Stopping at %1 of %2…").arg(num(entry), num(count)), StatusLine::tr("Stopping…")};
}

QStringList progressStatus(const tressel::ProgressEvent& event) {
    using Kind = tressel::ProgressEvent::Kind;
    const std::size_t n = event.count;
    switch (event.kind) {
    case Kind::EntryStarted:
        if (event.task == tressel::ProgressEvent::Task::Undo)
            return {StatusLine::tr("Restoring %1 of %2").arg(num(event.index + 1), num(n))};
        return workingStatus(event.index + 1, n);
    case Kind::EntryDone:
        return {};
    case Kind::Stopped: {
        const QString done = num(event.done);
        return {StatusLine::tr("Stopped: %1 of %2 files done", nullptr, plural(n)).arg(done, num(n)),
                StatusLine::tr("Stopped: %1 of %2 done").arg(done, num(n)),
                StatusLine::tr("Stopped: %1/%2").arg(done, num(n)), StatusLine::tr("Stopped")};
    }
    case Kind::Finished:
        break;
    }
    if (event.failed == 0)
        return {StatusLine::tr("Finished")};
    const QString k = num(event.failed);
    return {StatusLine::tr("Finished: %1 of %2 files failed", nullptr, plural(n)).arg(k, num(n)),
            StatusLine::tr("Finished: %1 of %2 failed").arg(k, num(n)),
            StatusLine::tr("Finished, %1 failed").arg(k), StatusLine::tr("%1 failed").arg(k)};
}

QStringList runEndStatus(const tressel::BatchReport& report) {
    return progressStatus(tressel::endEvent(report));
}

QStringList undoEndStatus(const tressel::UndoReport& report) {
    const QString k = num(report.restoredCount());
    const QString n = num(report.fileCount());
    return {StatusLine::tr("Undone: %1 of %2 files restored", nullptr, plural(report.fileCount())).arg(k, n),
            StatusLine::tr("Undone: %1 of %2 restored").arg(k, n),
            StatusLine::tr("Undone: %1/%2").arg(k, n), StatusLine::tr("Undone")};
}
