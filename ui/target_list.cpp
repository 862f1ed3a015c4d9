#include "target_list.h"

#include "file_list.h"

#include <QFile>
#include <QKeyEvent>

#include <cstdlib>

namespace {

constexpr int CanonicalRole = Qt::UserRole + 1;

QByteArray canonicalPath(const QByteArray& path) {
    if (char* resolved = ::realpath(path.constData(), nullptr)) {
        QByteArray canonical(resolved);
        std::free(resolved);
        return canonical;
    }
    return absoluteCleanPath(path);
}

}  // namespace

TargetList::TargetList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    connect(this, &QListWidget::itemDoubleClicked, this, &TargetList::removeSelected);
}

TargetList::AddResult TargetList::addPath(const QByteArray& fullPath) {
    const QByteArray canonical = canonicalPath(fullPath);
    for (int i = 0; i < count(); ++i) {
        if (item(i)->data(CanonicalRole).toByteArray() == canonical) return AddResult::AlreadyListed;
    }
    auto* entry = new QListWidgetItem(QFile::decodeName(fullPath), this);
    entry->setData(Qt::UserRole, fullPath);
    entry->setData(CanonicalRole, canonical);
    return AddResult::Added;
}

int TargetList::addPaths(const std::vector<QByteArray>& fullPaths) {
    int added = 0;
    for (const QByteArray& p : fullPaths)
        added += addPath(p) == AddResult::Added ? 1 : 0;
    return added;
}

void TargetList::removeSelected() {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return;
    delete takeItem(row(selected.first()));
}

std::vector<std::string> TargetList::paths() const {
    std::vector<std::string> result;
    result.reserve(count());
    for (int i = 0; i < count(); ++i) {
        const QByteArray bytes = item(i)->data(Qt::UserRole).toByteArray();
        result.emplace_back(bytes.constData(), bytes.size());
    }
    return result;
}

void TargetList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
        removeSelected();
        event->accept();
        return;
    default:
        QListWidget::keyPressEvent(event);
    }
}
