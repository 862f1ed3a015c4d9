// SPDX-License-Identifier: Apache-2.0
#include "window_support.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QAbstractButton>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QStringList>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// Gives a combo box the name it was given, its choice as its value: on
// Linux Qt names a combo box by its current item, which a screen reader then
// reads as if it were the label.
class NamedComboAccessible : public QAccessibleWidget {
public:
    explicit NamedComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }
    QString text(QAccessible::Text t) const override {
        // Without a name of its own, the current item as Qt gives it.
        if (t == QAccessible::Value || (t == QAccessible::Name && combo()->accessibleName().isEmpty()))
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()};
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

// The top-left corner of a table view, which selects every cell: Qt reports
// it as a pane without a name.
class TableCornerAccessible : public QAccessibleInterface {
public:
    explicit TableCornerAccessible(QTableView* view) : view_(view) {}
    bool isValid() const override { return !view_.isNull(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QCoreApplication::translate("WindowSupport", "Select all") : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const QWidget* corner = this->corner();
        s.invisible = corner == nullptr || !corner->isVisibleTo(view_->window());
        return s;
    }
    QRect rect() const override {
        const QWidget* corner = this->corner();
        if (corner == nullptr || !corner->isVisible())
            return QRect();
        return QRect(corner->mapToGlobal(QPoint(0, 0)), corner->size());
    }

private:
    const QWidget* corner() const {
        return view_.isNull() ? nullptr : view_->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    }
    QPointer<QTableView> view_;
};

// Qt's own interface of a table view, its corner (the first child) named.
class NamedCornerTableAccessible : public QAccessibleObject, public QAccessibleTableInterface {
public:
    NamedCornerTableAccessible(QTableView* view, QAccessibleInterface* qt)
        : QAccessibleObject(view), qt_(QAccessible::uniqueId(qt)),
          corner_(QAccessible::registerAccessibleInterface(new TableCornerAccessible(view))) {}
    ~NamedCornerTableAccessible() override {
        QAccessible::deleteAccessibleInterface(corner_);
        QAccessible::deleteAccessibleInterface(qt_);
    }

    bool isValid() const override { return QAccessibleObject::isValid() && qt() != nullptr && qt()->isValid(); }
    QAccessibleInterface* childAt(int x, int y) const override { return qt()->childAt(x, y); }
    QAccessibleInterface* focusChild() const override { return qt()->focusChild(); }
    QAccessibleInterface* parent() const override { return qt()->parent(); }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::accessibleInterface(corner_) : qt()->child(index);
    }
    int childCount() const override { return qt()->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child == QAccessible::accessibleInterface(corner_) ? 0 : qt()->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return qt()->text(t); }
    QRect rect() const override { return qt()->rect(); }
    QAccessible::Role role() const override { return qt()->role(); }
    QAccessible::State state() const override { return qt()->state(); }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface*>(this) : nullptr;
    }

    QAccessibleInterface* caption() const override { return table()->caption(); }
    QAccessibleInterface* summary() const override { return table()->summary(); }
    QAccessibleInterface* cellAt(int row, int column) const override { return table()->cellAt(row, column); }
    int selectedCellCount() const override { return table()->selectedCellCount(); }
    QList<QAccessibleInterface*> selectedCells() const override { return table()->selectedCells(); }
    QString columnDescription(int column) const override { return table()->columnDescription(column); }
    QString rowDescription(int row) const override { return table()->rowDescription(row); }
    int selectedColumnCount() const override { return table()->selectedColumnCount(); }
    int selectedRowCount() const override { return table()->selectedRowCount(); }
    int columnCount() const override { return table()->columnCount(); }
    int rowCount() const override { return table()->rowCount(); }
    QList<int> selectedColumns() const override { return table()->selectedColumns(); }
    QList<int> selectedRows() const override { return table()->selectedRows(); }
    bool isColumnSelected(int column) const override { return table()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return table()->isRowSelected(row); }
    bool selectRow(int row) override { return table()->selectRow(row); }
    bool selectColumn(int column) override { return table()->selectColumn(column); }
    bool unselectRow(int row) override { return table()->unselectRow(row); }
    bool unselectColumn(int column) override { return table()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent* event) override { table()->modelChange(event); }

private:
    QAccessibleInterface* qt() const { return QAccessible::accessibleInterface(qt_); }
    QAccessibleTableInterface* table() const { return qt()->tableInterface(); }

    QAccessible::Id qt_;
    QAccessible::Id corner_;
};

QAccessibleInterface* windowRoleFactory(const QString& className, QObject* object) {
    static const QStringList windows{QStringLiteral("FindReplaceWindow"), QStringLiteral("PreviewWindow"),
                                     QStringLiteral("ResultsWindow"), QStringLiteral("RulesWindow"),
                                     QStringLiteral("UndoHistoryWindow"),
                                     QStringLiteral("tressel::SplashWindow")};
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (windows.contains(className))
        return new QAccessibleWidget(w, QAccessible::Window);
    // Asked first for the object's own class, so Qt's own interface is
    // replaced only there.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    // A table view: Qt's own interface, asked for while this factory stands
    // aside, behind one that names the corner.
    static bool askingQt = false;
    if (auto* table = qobject_cast<QTableView*>(object); table && !askingQt) {
        askingQt = true;
        QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(object);
        askingQt = false;
        if (qt != nullptr && qt->tableInterface() != nullptr)
            return new NamedCornerTableAccessible(table, qt);
        return nullptr;
    }
    if (askingQt)
        return nullptr;
    // (An editable one keeps Qt's interface, which reaches its field.)
    if (auto* combo = qobject_cast<QComboBox*>(object); combo && !combo->isEditable())
        return new NamedComboAccessible(combo);
    // Dividers: a splitter's handle, a line drawn between two parts.
    if (className == QLatin1String("QSplitterHandle"))
        return new QAccessibleWidget(w, QAccessible::Separator, QCoreApplication::translate("WindowSupport", "Divider"));
    // A divided view and its parts, named by what they are where their
    // window gave them no name.
    if (className == QLatin1String("QSplitter"))
        return new QAccessibleWidget(w, QAccessible::Splitter,
                                     w->accessibleName().isEmpty()
                                         ? QCoreApplication::translate("WindowSupport", "Divided view")
                                         : w->accessibleName());
    if (className == QLatin1String("QWidget") && qobject_cast<QSplitter*>(w->parentWidget()) && w->accessibleName().isEmpty())
        return new QAccessibleWidget(w, QAccessible::Pane, QCoreApplication::translate("WindowSupport", "Part"));
    if (auto* frame = qobject_cast<QFrame*>(object); frame && className == QLatin1String("QFrame") &&
                                                     (frame->frameShape() == QFrame::VLine || frame->frameShape() == QFrame::HLine))
        return new QAccessibleWidget(w, QAccessible::Separator, QCoreApplication::translate("WindowSupport", "Divider"));
    return nullptr;
}

// Names a message box's icon by what it says (a picture of the program's own
// by the program's name) when the box is shown.
class MessageIconNamer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box == nullptr)
            return false;
        if (auto* buttons = box->findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox"));
            buttons != nullptr && buttons->accessibleName().isEmpty())
            buttons->setAccessibleName(QCoreApplication::translate("WindowSupport", "Buttons"));
        auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
        if (icon == nullptr || !icon->accessibleName().isEmpty())
            return false;
        const auto say = [](const char* text) { return QCoreApplication::translate("WindowSupport", text); };
        switch (box->icon()) {
        case QMessageBox::Warning: icon->setAccessibleName(say(QT_TRANSLATE_NOOP("WindowSupport", "Warning"))); break;
        case QMessageBox::Critical: icon->setAccessibleName(say(QT_TRANSLATE_NOOP("WindowSupport", "Error"))); break;
        case QMessageBox::Question: icon->setAccessibleName(say(QT_TRANSLATE_NOOP("WindowSupport", "Question"))); break;
        case QMessageBox::Information: icon->setAccessibleName(say(QT_TRANSLATE_NOOP("WindowSupport", "Information"))); break;
        case QMessageBox::NoIcon: icon->setAccessibleName(say(QT_TRANSLATE_NOOP("WindowSupport", "Tressel"))); break;
        }
        return false;
    }
};

// Loads name for the user's locale from the built-in translations or the
// data directories into a translator owned by the application.
bool installTranslation(const QString& name, bool userLocale) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    bool loaded = false;
    if (userLocale) {
        const QLocale locale = QLocale::system();
        // Installed ones first: a locale whose languages end in English
        // would otherwise stop at the built-in English plural forms.
        QStringList folders;
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            folders << data + QStringLiteral("/tressel/translations");
        folders << QStringLiteral(":/i18n");
        for (const QString& folder : folders)
            if ((loaded = translator->load(locale, name, QStringLiteral("_"), folder)))
                break;
    } else {
        loaded = translator->load(name, QStringLiteral(":/i18n"));
    }
    if (loaded)
        loaded = QCoreApplication::installTranslator(translator);
    if (!loaded)
        delete translator;
    return loaded;
}

const QScreen* screenOf(const QWidget* w) {
    if (const QScreen* s = w->window()->screen())
        return s;
    return QGuiApplication::primaryScreen();
}

QRect availableGeometry(const QWidget* w) {
    const QScreen* s = screenOf(w);
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Lowers w's size (and a minimum size that does not fit) to the room, then
// moves it so that its frame lies inside the available geometry.
void pushInside(QWidget* w, std::optional<QPoint> frameTopLeft) {
    const QRect avail = availableGeometry(w);
    const QMargins frame = windowFrame(w);
    const QSize room = avail.marginsRemoved(frame).size().expandedTo(QSize(1, 1));
    if (w->minimumWidth() > room.width() || w->minimumHeight() > room.height())
        w->setMinimumSize(w->minimumSize().boundedTo(room));
    if (w->width() > room.width() || w->height() > room.height())
        w->resize(w->size().boundedTo(room));
    // A window not shown yet and given no place gets its place when shown
    // (a dialog centres itself over its parent then).
    if (!frameTopLeft && !w->isVisible())
        return;
    const QPoint from = frameTopLeft.value_or(w->frameGeometry().topLeft());
    const QSize outer = w->size().grownBy(frame);
    const QPoint to(std::max(avail.left(), std::min(from.x(), avail.right() + 1 - outer.width())),
                    std::max(avail.top(), std::min(from.y(), avail.bottom() + 1 - outer.height())));
    if (to != w->frameGeometry().topLeft() || frameTopLeft)
        w->move(to);
}

// Fits its window again each time it is shown, until the window manager has
// told the frame it draws (that comes after the window is mapped).
class ScreenKeeper : public QObject {
public:
    explicit ScreenKeeper(QWidget* w) : QObject(w), window_(w) {
        setObjectName(QStringLiteral("screenKeeper"));
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_)
            return false;
        if (event->type() == QEvent::Show)
            armed_ = true;
        if (armed_ && (event->type() == QEvent::Show || event->type() == QEvent::Move ||
                       event->type() == QEvent::Resize)) {
            const QWindow* handle = window_->windowHandle();
            const bool frameKnown = handle != nullptr && !handle->frameMargins().isNull();
            pushInside(window_, std::nullopt);
            if (frameKnown)
                armed_ = false;
        }
        return false;
    }

private:
    QWidget* window_;
    bool armed_ = false;
};

// The controls of a scrolled window. The scroll area asks a content with
// wrapping texts for its height at the width shown; the least height the
// controls need there is the answer, so that the area scrolls only when the
// window is smaller than that, not smaller than what the controls would like.
class ScrolledContent : public QWidget {
public:
    using QWidget::QWidget;
    int heightForWidth(int w) const override {
        const QLayout* l = layout();
        return l != nullptr && l->hasHeightForWidth() ? l->totalMinimumHeightForWidth(w) : QWidget::heightForWidth(w);
    }
};

class AltTypingFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Also the editors an item view makes for a cell, as they are made.
    static bool takesText(const QObject* o) {
        return qobject_cast<const QLineEdit*>(o) || qobject_cast<const QPlainTextEdit*>(o) ||
               qobject_cast<const QTextEdit*>(o);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {  // made whole by then, unlike ChildAdded
            QObject* added = static_cast<QChildEvent*>(event)->child();
            if (takesText(added))
                added->installEventFilter(this);
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Alt is AltGr on some systems, which types characters.
        const Qt::KeyboardModifiers mods = key->modifiers();
        if (!(mods & Qt::AltModifier) || (mods & Qt::ControlModifier) || key->text().isEmpty() ||
            !key->text().front().isPrint())
            return false;
        event->accept();
        return true;
    }
};

class NameColumnFitter : public QObject {
public:
    NameColumnFitter(QAbstractItemView* view, QHeaderView* header, int nameColumn)
        : QObject(view), view_(view), viewport_(view->viewport()), header_(header), name_(nameColumn) {
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->setStretchLastSection(true);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &NameColumnFitter::fit);
        view->viewport()->installEventFilter(this);
        if (QAbstractItemModel* m = view->model()) {
            for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
                connect(m, signal, this, [this] { timer_.start(0); });
            connect(m, &QAbstractItemModel::modelReset, this, [this] { timer_.start(0); });
            connect(m, &QAbstractItemModel::layoutChanged, this, [this] { timer_.start(0); });
        }
        timer_.start(0);
    }

    void fit() {
        const int last = header_->count() - 1;
        if (name_ < 0 || name_ >= last)
            return;
        const auto sizeHint = [this](int c) {
            return std::max(header_->sectionSizeHint(c), view_->sizeHintForColumn(c));
        };
        int others = 0;
        for (int c = 0; c < last; ++c)
            if (c != name_ && !header_->isSectionHidden(c))
                others += header_->sectionSize(c);
        const int room = view_->viewport()->width() - others;
        const int lastLeast = std::min(sizeHint(last), header_->sectionSizeHint(last));
        header_->resizeSection(name_, std::max(header_->sectionSizeHint(name_), std::min(sizeHint(name_), room - lastLeast)));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport kept at the start: the filter also sees
        // the viewport's last events while the view is being destroyed.
        if (watched == viewport_ && event->type() == QEvent::Resize)
            timer_.start(0);
        return false;
    }

private:
    QAbstractItemView* view_;
    const QObject* viewport_;
    QHeaderView* header_;
    int name_;
    QTimer timer_;
};

}  // namespace

void fitNameColumnFirst(QAbstractItemView* view, int nameColumn) {
    QHeaderView* header = nullptr;
    if (auto* table = qobject_cast<QTableView*>(view))
        header = table->horizontalHeader();
    else if (auto* tree = qobject_cast<QTreeView*>(view))
        header = tree->header();
    if (header != nullptr)
        new NameColumnFitter(view, header, nameColumn);
}

QMargins windowFrame(const QWidget* w) {
    const QWidget* top = w->window();
    if (const QWindow* handle = top->windowHandle(); handle != nullptr && top->isVisible()) {
        const QMargins m = handle->frameMargins();
        if (!m.isNull())
            return m;
    }
    const int title = top->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, top);
    return QMargins(4, title + 4, 4, 4);
}

QRect clientRoom(const QWidget* w) {
    return availableGeometry(w).marginsRemoved(windowFrame(w));
}

void keepOnScreen(QWidget* w) {
    if (w->findChild<QObject*>(QStringLiteral("screenKeeper"), Qt::FindDirectChildrenOnly) == nullptr)
        new ScreenKeeper(w);
    if (w->isVisible())
        pushInside(w, std::nullopt);
}

void fitOnScreen(QWidget* w, QSize wanted, std::optional<QPoint> frameTopLeft) {
    w->resize(wanted.boundedTo(w->maximumSize()).expandedTo(w->minimumSize()));
    pushInside(w, frameTopLeft);
    keepOnScreen(w);
}

QWidget* scrolledContent(QWidget* window) {
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(QStringLiteral("contentScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Tab goes to the controls; the area scrolls to the one focused.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(QCoreApplication::translate("WindowSupport", "Controls, scrolled"));
    scroll->viewport()->setAccessibleName(scroll->accessibleName());
    auto* content = new ScrolledContent;
    content->setObjectName(QStringLiteral("content"));
    content->setAccessibleName(QCoreApplication::translate("WindowSupport", "Controls"));
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return content;
}

void refuseAltTyping(QWidget* w) {
    // Found by name: the helpers have no meta-object of their own.
    QObject* filter = w->findChild<QObject*>(QStringLiteral("altTypingFilter"), Qt::FindDirectChildrenOnly);
    if (filter == nullptr) {
        filter = new AltTypingFilter(w);
        filter->setObjectName(QStringLiteral("altTypingFilter"));
    }
    for (QWidget* e : w->findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(e) || qobject_cast<QPlainTextEdit*>(e) || qobject_cast<QTextEdit*>(e))
            e->installEventFilter(filter);
    for (QAbstractItemView* view : w->findChildren<QAbstractItemView*>())
        view->viewport()->installEventFilter(filter);
}

namespace {

// The application's style, but menus scroll (a style sheet, if any, still
// applies on top of it).
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Gives each menu, as it is first polished (before its first popup sizes
// it), the scrolling style and a name.
class MenuPreparer : public QObject {
public:
    explicit MenuPreparer(QObject* parent) : QObject(parent), style_(new ScrollingMenuStyle) {
        style_->setParent(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu == nullptr || menu->property("tresselPrepared").toBool())
            return false;
        menu->setProperty("tresselPrepared", true);
        menu->setStyle(style_);
        if (menu->accessibleName().isEmpty() && !menu->title().isEmpty())
            menu->setAccessibleName(QString(menu->title()).remove(QRegularExpression(QStringLiteral("&(?!&)"))));
        return false;
    }

private:
    ScrollingMenuStyle* style_;
};

}  // namespace

void prepareWindowSupport() {
    static bool done = false;
    if (done || QCoreApplication::instance() == nullptr)
        return;
    done = true;
    QAccessible::installFactory(windowRoleFactory);
    QCoreApplication::instance()->installEventFilter(new MessageIconNamer(QCoreApplication::instance()));
    QCoreApplication::instance()->installEventFilter(new MenuPreparer(QCoreApplication::instance()));
    // Installed later, searched first: the user's language before English.
    installTranslation(QStringLiteral("tressel_en"), false);
    const QLocale locale = QLocale::system();
    if (locale.language() != QLocale::English && locale.language() != QLocale::C) {
        installTranslation(QStringLiteral("tressel"), true);
        // Qt's own texts (standard buttons, context menus of fields).
        auto* qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qt);
        else
            delete qt;
    }
}

void placeBeside(QWidget* w, const QWidget* anchor) {
    if (w->isVisible() || w->property("placed").toBool())
        return;
    w->setProperty("placed", true);
    // Right of the anchor's frame where the screen has room, else over its
    // lower part; always inside the screen.
    const QRect anchorFrame = anchor->frameGeometry();
    const QRect avail = availableGeometry(anchor);
    const QSize outer = w->size().boundedTo(clientRoom(anchor).size()).grownBy(windowFrame(w));
    QPoint pos(anchorFrame.right() + 1, anchorFrame.top());
    if (pos.x() + outer.width() > avail.right() + 1)
        pos = anchorFrame.topLeft() + QPoint(anchorFrame.width() / 8, anchorFrame.height() / 3);
    fitOnScreen(w, w->size(), pos);
}

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QSize WrappedLabel::minimumSizeHint() const {
    const QSize least = QLabel::minimumSizeHint();
    if (width() <= 0)
        return least;
    return QSize(least.width(), std::max(least.height(), heightForWidth(width())));
}

void WrappedLabel::setTextNaming(const QString& text, const QString& name) {
    pattern_ = text;
    name_ = name;
    showNaming();
}

void WrappedLabel::showNaming() {
    if (name_.isEmpty()) {
        setText(pattern_);
        setToolTip(QString());
        return;
    }
    // A name wider than a line would be broken inside it (it has no blanks),
    // as would the letters joined to it ("%1:").
    const qsizetype at = pattern_.indexOf(QLatin1String("%1"));
    qsizetype from = at;
    qsizetype to = at + 2;
    while (from > 0 && !pattern_[from - 1].isSpace())
        --from;
    while (to < pattern_.size() && !pattern_[to].isSpace())
        ++to;
    const QString joined = pattern_.mid(from, at - from) + pattern_.mid(at + 2, to - at - 2);
    // A character's width of slack: the label's own wrapping rounds the
    // advances of a scaled font otherwise than fontMetrics() does.
    const int line = contentsRect().width() - 2 * margin() - fontMetrics().averageCharWidth();
    const int room = line - fontMetrics().horizontalAdvance(joined);
    const QString shown = room > 0 ? fontMetrics().elidedText(name_, Qt::ElideMiddle, room) : name_;
    QString text = pattern_.arg(shown);
    // Where the text takes more than a line, the name starts one of its own:
    // a line may break at a path's - or / as well as at a blank.
    if (from > 0 && fontMetrics().horizontalAdvance(text) > line)
        text = pattern_.left(from - 1) + QLatin1Char('\n') + pattern_.mid(from).arg(shown);
    setText(text);
    setToolTip(shown == name_ ? QString() : pattern_.arg(name_));
}

void WrappedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet's font comes after the text was fitted to the old one.
    if (!pattern_.isEmpty() && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        showNaming();
        updateGeometry();
    }
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
    const int before = heightForWidth(event->oldSize().width());
    QLabel::resizeEvent(event);
    if (!pattern_.isEmpty() && event->size().width() != event->oldSize().width())
        showNaming();
    // A new width may need another number of lines.
    if (heightForWidth(width()) != before)
        updateGeometry();
}
