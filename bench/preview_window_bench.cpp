// SPDX-License-Identifier: Apache-2.0
// Interface time of the preview window with many matches: the window is
// handed a preview's entries as its runner hands them over, and each review
// step is timed together with the repaint that follows it.
//
// Usage: tressel-preview-window-bench [MATCHES [REPEATS]]   (10000, 5)
// The matches are spread over files of 500 each. Runs offscreen unless
// QT_QPA_PLATFORM says otherwise; nothing is read or written.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "preview_models.h"
#include "preview_runner.h"
#include "preview_window.h"

namespace {

// One line of the result table: the operation's label and one time in milliseconds for each run.
struct Row {
    std::string name;
    std::vector<double> ms;
};

// Sorts its own copy, so the caller's times keep their run order. v must not be empty. An even
// count gives the upper of the two middle values: 1, 2, 3, 4 gives index 2, which is 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The step may only post events or schedule painting. Handling the pending events and then calling
// repaint(), which paints at once instead of queueing, brings that work inside the measured
// interval.
double timed(QWidget& window, const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    QCoreApplication::processEvents();
    window.repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Builds synthetic entries in memory. With 1200 matches the files get 500, 500 and 200; zero or a
// negative count gives an empty list.
std::vector<PreviewRunner::Entry> entries(int matches) {
    constexpr int kPerFile = 500;
    std::vector<PreviewRunner::Entry> out;
    for (int file = 0; file * kPerFile < matches; ++file) {
        PreviewRunner::Entry e;
        e.index = static_cast<std::size_t>(file);
        e.file.path = "/bench/folder/file_" + std::to_string(file) + ".txt";
        e.file.encoding = "UTF-8";
        e.file.identity = tressel::FileIdentity{};
        const int here = std::min(kPerFile, matches - file * kPerFile);
        e.file.replacements = static_cast<std::uint64_t>(here);
        for (int i = 0; i < here; ++i) {
            tressel::PreviewMatch m;
            m.line = static_cast<std::uint64_t>(i + 1);
            m.column = 23;
            // Offsets start again in each file and rise by 100 per match: i = 3 gives 322.
            m.offset = static_cast<std::uint64_t>(i) * 100 + 22;
            m.length = 9;
            const std::string line = "line " + std::to_string(i) + " of the file: the ";
            // line.size() is the index where "old value" or "new value" starts, 24 for i = 0, and
            // 9 is the length of either. Changing the wording means changing these numbers too.
            m.before = {line + "old value sits here, and more text follows", line.size(), 9, false, false};
            m.after = {line + "new value sits here, and more text follows", line.size(), 9, false, false};
            e.file.matches.push_back(std::move(m));
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before the QApplication is constructed, because that is when Qt picks its platform
    // plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int matches = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;

    // The timed calls below fill these rows by position, so both must keep the same order.
    std::vector<Row> rows{{"hand over the entries", {}}, {"open every file", {}},   {"scroll to the end", {}},
                          {"Uncheck All", {}},           {"Check All", {}},         {"filter to one line in 10", {}},
                          {"clear the filter", {}},      {"build the plan", {}}};
    // Each run gets a new window, so expanded files, check marks and filter text don't carry over.
    for (int run = 0; run < repeats; ++run) {
        PreviewWindow window;
        window.resize(1366, 740);
        window.show();
        // Handles the events from showing the window now, so that the first timing doesn't include
        // them.
        QCoreApplication::processEvents();
        auto* runner = window.findChild<PreviewRunner*>(QStringLiteral("previewRunner"));
        auto* view = window.findChild<QTreeView*>(QStringLiteral("previewFiles"));
        auto* files = qobject_cast<PreviewFileModel*>(view->model());
        auto* filter = window.findChild<QLineEdit*>(QStringLiteral("previewFilter"));
        std::vector<PreviewRunner::Entry> all = entries(matches);
        std::size_t r = 0;
        // Emitting the runner's own signals stands in for a real preview run.
        rows[r++].ms.push_back(timed(window, [&] {
            emit runner->entriesReady(all);
            emit runner->finished(PreviewRunner::Outcome{});
        }));
        rows[r++].ms.push_back(timed(window, [&] {
            for (int i = 0; i < files->rowCount(); ++i) {
                const QModelIndex file = files->index(i, 0);
                // Fetches in a loop until the model has no more rows for this file, so that
                // expanding covers all its matches.
                while (files->canFetchMore(file))
                    files->fetchMore(file);
                view->expand(file);
            }
        }));
        rows[r++].ms.push_back(timed(window, [&] { view->scrollToBottom(); }));
        rows[r++].ms.push_back(timed(window, [&] { window.findChild<QPushButton*>(QStringLiteral("previewUncheckAll"))->click(); }));
        // Also restores the check marks removed by the step before, which the plan count below
        // relies on.
        rows[r++].ms.push_back(timed(window, [&] { window.findChild<QPushButton*>(QStringLiteral("previewCheckAll"))->click(); }));
        rows[r++].ms.push_back(timed(window, [&] { filter->setText(QStringLiteral("line 7 ")); }));
        rows[r++].ms.push_back(timed(window, [&] { filter->clear(); }));
        std::size_t planned = 0;
        rows[r++].ms.push_back(timed(window, [&] {
            // Null plans count as no matches.
            for (const auto& p : files->checkedPlan().plans)
                planned += p ? p->matches.size() : 0;
        }));
        // A mismatch is only reported, on stderr, apart from the table on stdout; the runs go on.
        if (planned != static_cast<std::size_t>(matches))
            std::fprintf(stderr, "planned %zu of %d\n", planned, matches);
    }
    std::printf("Preview window, %d matches, %d runs (median, min-max ms):\n\n", matches, repeats);
    std::printf("| Operation | Median ms | Min-max ms |\n|---|---|---|\n");
    for (const Row& row : rows) {
        // lo and hi point into row.ms and stay valid because median sorts a copy.
        const auto [lo, hi] = std::minmax_element(row.ms.begin(), row.ms.end());
        std::printf("| %s | %.1f | %.1f-%.1f |\n", row.name.c_str(), median(row.ms), *lo, *hi);
    }
    return 0;
}
