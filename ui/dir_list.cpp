// SPDX-License-Identifier: Apache-2.0
#include "dir_list.h"

#include "file_list.h"

#include <QFile>
#include <QFont>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// Shows one directory as a flat list that looks like a tree, each row carrying a depth that the
// delegate turns into an indent. setPath() reads the directory first and only then rebuilds the
// rows through addEntry(), which stores the full path as bytes beside the label. Activation, the
// context menu, the Insert key and dragging all take that stored path, since a label may not
// decode back to the same name. Double-click and Enter lead through activate() to setPath() again;
// adding a folder is only signalled to whoever listens.
constexpr int DepthRole = Qt::UserRole + 1;

// Indents each item by its depth, as directory trees are drawn.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        // Moves the left edge only, so the right edge stays put and the base class draws icon and
        // text in what remains.
        indented.rect.adjust(indent(option, index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Asks for the same extra width that paint() uses up; the two must change together, or
        // deep entries are measured too narrow.
        size.rwidth() += indent(option, index);
        return size;
    }

private:
    static int indent(const QStyleOptionViewItem& option, const QModelIndex& index) {
        // Two average characters per level: at depth 3 with an average width of 7 pixels the
        // indent is 42, and "/" at depth 0 has none.
        return index.data(DepthRole).toInt() * option.fontMetrics.averageCharWidth() * 2;
    }
};

}  // namespace

DirList::DirList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted.
    setItemDelegate(new IndentDelegate(this));
    connect(this, &QListWidget::itemDoubleClicked, this, &DirList::activate);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

QStringList DirList::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* DirList::mimeData(const QList<QListWidgetItem*>& items) const {
    QByteArray uris;
    for (const QListWidgetItem* item : items)
        uris += "file://" + item->data(Qt::UserRole).toByteArray().toPercentEncoding("/") + "\r\n";
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), uris);
    return data;
}

QByteArray DirList::path() const { return path_; }

bool DirList::setPath(const QByteArray& dir) {
    const QByteArray target = absoluteCleanPath(dir);
    // Read before anything is changed, so that a failure leaves both the rows and path_ as they
    // were.
    const DirectoryListing listing = readDirectory(target);
    if (listing.error != 0) {
        showBrowserWarning(this, tr("The folder \"%1\" cannot be opened: %2.")
                                     .arg(QFile::decodeName(target), qt_error_string(listing.error)));
        return false;
    }

    path_ = target;
    clear();
    QListWidgetItem* current = addEntry("/", "/", 0, true);
    QByteArray prefix;
    int depth = 0;
    // For "/usr/lib" the parts are "", "usr" and "lib"; the empty one is skipped, giving /usr at
    // depth 1 and /usr/lib at depth 2, with subdirectories at 3. For "/" every part is empty, so
    // the root row stays the current one.
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty()) continue;
        prefix += '/' + part;
        current = addEntry(part, prefix, ++depth, true);
    }
    QFont bold = current->font();
    bold.setBold(true);
    current->setFont(bold);
    for (const QByteArray& name : listing.subdirectories) addEntry(name, joinPath(target, name), depth + 1, false);
    setCurrentItem(current);
    scrollToItem(current);

    // Emitted last, when path_ and the rows already agree, so a slot may ask for either.
    emit pathChanged(path_);
    return true;
}

QListWidgetItem* DirList::addEntry(const QByteArray& name, const QByteArray& target, int depth, bool open) {
    // Passing the list as parent appends the item, so the order of the calls is the order of the
    // rows.
    auto* item = new QListWidgetItem(style()->standardIcon(open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon),
                                     QFile::decodeName(name), this);
    item->setData(Qt::UserRole, target);
    item->setData(DepthRole, depth);
    return item;
}

void DirList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
        const QListWidgetItem* item = currentItem();
        // Without a current item the folder shown stands in.
        emit addFolderRequested(item != nullptr ? item->data(Qt::UserRole).toByteArray() : path_, false);
        event->accept();
        return;
    }
    if (QListWidgetItem* item = enteredItem(*this, event))
        activate(item);
    else
        QListWidget::keyPressEvent(event);
}

void DirList::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened from the keyboard has no meaningful pointer position, so it goes by the
    // current item. A click on empty space finds no item and means the folder shown.
    const QListWidgetItem* item = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : currentItem();
    const QByteArray dir = item != nullptr ? item->data(Qt::UserRole).toByteArray() : path_;
    // popup() returns at once, so the menu must outlive this call and deletes itself on closing.
    // The actions hold a copy of dir because the item may be gone by the time one is chosen.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("dirListMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* open = menu->addAction(tr("Add &Folder…"));
    open->setObjectName(QStringLiteral("actionDirAddFolder"));
    connect(open, &QAction::triggered, this, [this, dir] { emit addFolderRequested(dir, false); });
    QAction* now = menu->addAction(tr("Add &This Folder"));
    now->setObjectName(QStringLiteral("actionDirAddThisFolder"));
    connect(now, &QAction::triggered, this, [this, dir] { emit addFolderRequested(dir, true); });
    menu->popup(event->globalPos());
    event->accept();
}

void DirList::activate(QListWidgetItem* item) {
    if (item == nullptr) return;
    // The path is copied out of the item first, because setPath() deletes every item, this one
    // included, when it clears the list.
    setPath(item->data(Qt::UserRole).toByteArray());
}
