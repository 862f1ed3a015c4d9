// SPDX-License-Identifier: Apache-2.0
// Interface time of the target list with many entries: the main window's
// List1 is filled with real files and every operation is timed together with
// the repaint that follows it, as a user waits for it.
//
// Usage: tressel-target-list-bench [ENTRIES [REPEATS]]   (100000, 5)
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. The files are
// created (empty) in 100 folders under $TMPDIR, and once more all in one
// folder for the file list, and removed at the end.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelection>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dir_list.h"
#include "file_list.h"
#include "find_replace_window.h"
#include "target_list.h"
#include "target_list_model.h"

namespace {

// One Row holds an operation's label and its samples in milliseconds, one per repeat. main lists
// the rows up front in the order the steps run, each repeat appends one sample to each row, and
// the table at the end reduces them to median and range. Within a repeat the steps share one list,
// so what one step leaves listed is where the next one starts.
struct Row {
    std::string name;
    std::vector<double> ms;
};

// Sorts its own copy, so the caller's samples keep their order. Needs at least one sample; with an
// even number it takes the upper of the two middle ones, so four samples give the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds that step takes, the event processing and repaint it causes
// included.
double timed(FindReplaceWindow& window, const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    // Queued events are delivered first, so the repaint shows their effects; repaint() paints at
    // once, where update() would only schedule it outside the measured time.
    QCoreApplication::processEvents();
    window.repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

std::vector<QByteArray> makeFiles(const QByteArray& root, int count, int folders) {
    std::vector<QByteArray> paths;
    paths.reserve(static_cast<std::size_t>(count));
    // 100000 files over 100 folders gives 1000 each, so file 1000 opens folder-1. The division
    // rounds down, so 250 files give 2 per folder and 125 folders; the minimum of 1 keeps the
    // divisions below from dividing by zero when there are fewer files than folders.
    const int perFolder = std::max(1, count / folders);
    for (int i = 0; i < count; ++i) {
        const QByteArray dir = root + "/folder-" + QByteArray::number(i / perFolder);
        // Only the first file of each folder creates it. The result is not looked at: without the
        // folder, the open below fails and ends the program.
        if (i % perFolder == 0) ::mkdir(dir.constData(), 0755);
        const QByteArray path = dir + "/file-" + QByteArray::number(i) + ".txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(path.constData());
            std::exit(1);
        }
        ::close(fd);
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before QApplication is constructed, which is when Qt picks its platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's remembered settings stay out of the user's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir tree;
    if (!tree.isValid()) return 1;
    std::fprintf(stderr, "creating %d files...\n", entries);
    const std::vector<QByteArray> paths = makeFiles(QFile::encodeName(tree.path()), entries, 100);
    QTemporaryDir flat;
    if (!flat.isValid()) return 1;
    const QByteArray flatFolder = QFile::encodeName(flat.path()) + "/folder-0";
    // With one folder perFolder equals the count, so every file lands in folder-0, the name
    // flatFolder holds.
    makeFiles(QFile::encodeName(flat.path()), entries, 1);

    // The order here must match the order of the rows[step++] lines below, since samples are filed
    // by position alone.
    std::vector<Row> rows = {{"floor: lstat() of every path", {}},
                             {"floor: realpath() of every path", {}},
                             {"add all (one insertion)", {}},
                             {"add all again (all already listed)", {}},
                             {"paths() for a run", {}},
                             {"select all, remove", {}},
                             {"select every other entry, remove", {}},
                             {"Clear", {}},
                             {"close and destroy the window", {}},
                             {"File1: Ctrl+A, Enter in one folder of them all", {}}};
    for (int r = 0; r < repeats; ++r) {
        auto window = std::make_unique<FindReplaceWindow>();
        window->show();
        QCoreApplication::processEvents();
        auto* list = window->findChild<TargetList*>(QStringLiteral("List1"));
        TargetListModel* model = list->entries();
        int step = 0;

        rows[step++].ms.push_back(timed(*window, [&] {
            struct stat st {};
            for (const QByteArray& p : paths) ::lstat(p.constData(), &st);
        }));
        rows[step++].ms.push_back(timed(*window, [&] {
            for (const QByteArray& p : paths) {
                // Given a null buffer, realpath() allocates the result, which the caller has to
                // free.
                if (char* real = ::realpath(p.constData(), nullptr)) std::free(real);
            }
        }));
        rows[step++].ms.push_back(timed(*window, [&] { list->addPaths(paths); }));
        rows[step++].ms.push_back(timed(*window, [&] { list->addPaths(paths); }));
        std::size_t listed = 0;
        rows[step++].ms.push_back(timed(*window, [&] { listed = list->paths().size(); }));
        // A wrong count means the timed steps did not do the work their labels claim, so the run
        // stops without a table.
        if (listed != paths.size()) {
            std::fprintf(stderr, "listed %zu of %zu\n", listed, paths.size());
            return 1;
        }
        rows[step++].ms.push_back(timed(*window, [&] {
            list->selectAll();
            list->removeSelected();
        }));
        // Refilled outside the timer, with the events drained, so that the next sample covers only
        // selecting and removing.
        list->addPaths(paths);
        QCoreApplication::processEvents();
        rows[step++].ms.push_back(timed(*window, [&] {
            QItemSelection every;
            // Each chosen row becomes a range of its own, 50000 of them for 100000 entries, unlike
            // the single block of a select-all.
            for (int i = 0; i < model->count(); i += 2) every.select(model->index(i), model->index(i));
            list->selectionModel()->select(every, QItemSelectionModel::ClearAndSelect);
            list->removeSelected();
        }));
        // Rows 0, 2, 4 and so on go, so an odd total loses the extra one: of 5 entries 2 stay,
        // which is 5 / 2 rounded down.
        if (list->count() != entries / 2) {
            std::fprintf(stderr, "%d left after removing every other of %d\n", list->count(), entries);
            return 1;
        }
        list->addPaths(paths);
        rows[step++].ms.push_back(timed(*window, [&] { list->clear(); }));
        list->addPaths(paths);
        QCoreApplication::processEvents();
        // Timed by hand because timed() repaints the window after the step, and here the window no
        // longer exists by then.
        QElapsedTimer timer;
        timer.start();
        window->close();
        window.reset();
        QCoreApplication::processEvents();
        rows[step++].ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        // Adding a selection: every file of one folder, from the file list.
        window = std::make_unique<FindReplaceWindow>();
        window->show();
        window->findChild<DirList*>(QStringLiteral("Dir1"))->setPath(flatFolder);
        QCoreApplication::processEvents();
        auto* files = window->findChild<FileList*>(QStringLiteral("File1"));
        // Looked up again, since the earlier pointer went with the destroyed window.
        list = window->findChild<TargetList*>(QStringLiteral("List1"));
        rows[step++].ms.push_back(timed(*window, [&] {
            files->setFocus();
            files->selectAll();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // sendEvent() delivers synchronously and does not take ownership, so the event can
            // live on the stack.
            QCoreApplication::sendEvent(files, &enter);
        }));
        if (list->count() != entries) {
            std::fprintf(stderr, "File1 added %d of %d\n", list->count(), entries);
            return 1;
        }
        window->close();
        window.reset();
    }

    std::printf("Target list, %d entries, %d runs (median, min-max ms):\n\n", entries, repeats);
    std::printf("| Operation | Median ms | Min-max ms |\n|---|---|---|\n");
    for (const Row& row : rows) {
        const auto [lo, hi] = std::minmax_element(row.ms.begin(), row.ms.end());
        std::printf("| %s | %.1f | %.1f-%.1f |\n", row.name.c_str(), median(row.ms), *lo, *hi);
    }
    return 0;
}
