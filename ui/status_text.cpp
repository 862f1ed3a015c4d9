#include "status_text.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>

#include "tressel/batch.h"
#include "tressel/journal.h"

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("StatusLine", text);
}

QString num(std::uint64_t n) {
    return groupedNumber(n);
}

}  // namespace

QString groupedNumber(std::uint64_t n) {
    QLocale locale;
    // The C locale leaves the groups out by default.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qulonglong>(n));
}

QString groupDigits(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size();) {
        if (!text[i].isDigit() || text[i].unicode() > 0x7f) {
            out += text[i++];
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && text[j].unicode() >= '0' && text[j].unicode() <= '9')
            ++j;
        bool ok = false;
        const qulonglong n = text.mid(i, j - i).toULongLong(&ok);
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
    if (percent < 0)
        return {tr("Working on %1 of %2").arg(i, n), tr("%1 of %2").arg(i, n), tr("%1/%2").arg(i, n)};
    const QString p = QString::number(percent);
    return {tr("Working on %1 of %2 (%3%)").arg(i, n, p), tr("%1 of %2 (%3%)").arg(i, n, p),
            tr("%1/%2 (%3%)").arg(i, n, p), tr("%1/%2").arg(i, n)};
}

QStringList stoppingStatus(std::size_t entry, std::size_t count) {
    return {tr("Stopping at %1 of %2…").arg(num(entry), num(count)), tr("Stopping…")};
}

QStringList runEndStatus(const tressel::BatchReport& report) {
    const std::size_t n = report.files.size();
    if (report.stopped) {
        const QString done = num(n - report.stoppedCount());
        return {tr("Stopped: %1 of %2 files done").arg(done, num(n)), tr("Stopped: %1 of %2 done").arg(done, num(n)),
                tr("Stopped: %1/%2").arg(done, num(n)), tr("Stopped")};
    }
    const std::size_t failed = report.failedCount();
    if (failed == 0)
        return {tr("Finished")};
    const QString k = num(failed);
    return {tr("Finished: %1 of %2 files failed").arg(k, num(n)), tr("Finished: %1 of %2 failed").arg(k, num(n)),
            tr("Finished, %1 failed").arg(k), tr("%1 failed").arg(k)};
}

QStringList undoEndStatus(const tressel::UndoReport& report) {
    const QString k = num(report.restoredCount());
    const QString n = num(report.files.size());
    return {tr("Undone: %1 of %2 files restored").arg(k, n), tr("Undone: %1 of %2 restored").arg(k, n),
            tr("Undone: %1/%2").arg(k, n), tr("Undone")};
}
