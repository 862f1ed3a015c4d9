// SPDX-License-Identifier: Apache-2.0
// The main window's fixed layout: twips, the scale that fits the captions
// and the screen, the places of the controls and where extra room goes.

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>

#include "main_window_layout.h"
#include "twips.h"
#include "window_support.h"
#include "window_test_support.h"

namespace {

// The window's drawing, in twips within the client area.
struct Place {
    const char* name;
    int left, top, width, height;
};

constexpr Place kTable[] = {
    {"Drive1", 120, 120, 2295, 315},    {"Dir1", 120, 480, 2295, 2505},     {"Label4", 120, 3120, 2295, 255},
    {"File1", 120, 3360, 2295, 2205},   {"Label8", 2880, 120, 4095, 255},   {"Label1", 2640, 720, 495, 255},
    {"Text1", 3360, 720, 3855, 285},    {"Label2", 2640, 1080, 615, 255},   {"Text2", 3360, 1080, 3855, 285},
    {"Check1", 3000, 1440, 1335, 255},  {"Label7", 4680, 1440, 615, 255},   {"Text8", 5280, 1440, 1935, 285},
    {"Label5", 2640, 1800, 1935, 255},  {"Text7", 4560, 1800, 495, 285},    {"Label6", 5160, 1800, 2055, 255},
    {"Command1", 2640, 2160, 1455, 495}, {"C", 4200, 2160, 735, 495},       {"Command2", 5040, 2160, 855, 495},
    {"Command3", 6000, 2160, 1215, 495}, {"Label3", 2640, 2760, 4575, 255}, {"List1", 2640, 3000, 4575, 2595},
};

// Controls whose top follows the text baseline of the field beside them.
bool isBaselineAligned(const QString& name) {
    return name == QLatin1String("Label1") || name == QLatin1String("Label2") || name == QLatin1String("Label5") ||
           name == QLatin1String("Label6") || name == QLatin1String("Label7") || name == QLatin1String("Check1");
}

// A caption is whole on its one line, or where the label wraps it (a
// squeezed column), in its height.
bool captionWhole(const QLabel* l) {
    if (l->wordWrap())
        return l->heightForWidth(l->width()) <= l->height();
    return l->fontMetrics().size(Qt::TextShowMnemonic, l->text()).width() <= l->contentsRect().width();
}

}  // namespace

class MainWindowLayoutTest : public MainWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { initWindowTestCase(); }
    void init() { openFirstStartWindow(); }
    void cleanup() { closeWindow(); }

    void twipsFollowTheDpi_data();
    void twipsFollowTheDpi();
    void scaleIsTheSmallestThatFits();
    void geometryFollowsTheTable();
    void noCaptionIsClipped();
    void sentenceRowSharesOneBaseline();
    void fitsASmallScreenWithALargeFont();
    void followsAFontChange_data();
    void followsAFontChange();
    void extraRoomGoesToTheLists();
    void limitFieldShowsItsWholeValue();
};

void MainWindowLayoutTest::twipsFollowTheDpi_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QRect>("pixels");
    QTest::newRow("96 dpi: 15 twips a pixel") << 96.0 << 1.0 << QRect(120, 480, 2295, 2505) << QRect(8, 32, 153, 167);
    QTest::newRow("144 dpi: 10 twips a pixel") << 144.0 << 1.0 << QRect(120, 480, 2295, 2505) << QRect(12, 48, 230, 251);
    QTest::newRow("scaled by 2") << 96.0 << 2.0 << QRect(120, 480, 2295, 2505) << QRect(16, 64, 306, 334);
    // Edges are rounded, not sizes: 7 + 7 twips at 96 dpi are 0.47 + 0.47 px.
    QTest::newRow("edges rounded") << 96.0 << 1.0 << QRect(7, 7, 7, 7) << QRect(0, 0, 1, 1);
}

void MainWindowLayoutTest::twipsFollowTheDpi() {
    QFETCH(double, dpi);
    QFETCH(double, scale);
    QFETCH(QRect, twips);
    QFETCH(QRect, pixels);
    const TwipsMetrics m(dpi, dpi, scale);
    QCOMPARE(m.rect(twips.x(), twips.y(), twips.width(), twips.height()), pixels);
    // Touching rectangles keep touching.
    const QRect a = m.rect(100, 0, 733, 10);
    const QRect b = m.rect(833, 0, 100, 10);
    QCOMPARE(a.x() + a.width(), b.x());
}

void MainWindowLayoutTest::scaleIsTheSmallestThatFits() {
    const TwipsMetrics base(96, 96);
    const TwipsFit roomy[] = {{QRect(0, 0, 1500, 300), QSize(50, 10)}};
    QCOMPARE(layoutScaleToFit(base, roomy), 1.0);

    // 1500 twips are 100 px; 150 px need a factor of 1.5.
    const TwipsFit tight[] = {{QRect(0, 0, 1500, 300), QSize(50, 10)}, {QRect(7, 0, 1500, 300), QSize(150, 10)}};
    const double f = layoutScaleToFit(base, tight);
    for (const TwipsFit& t : tight)
        QVERIFY(base.withScale(f).rect(t.twips.x(), 0, t.twips.width(), 1).width() >= t.needed.width());
    QVERIFY2(f >= 1.49 && f < 1.52, qPrintable(QString::number(f)));

    // Height counts as well; an empty need counts for nothing.
    const TwipsFit tall[] = {{QRect(0, 0, 1500, 150), QSize(0, 30)}};
    const double g = layoutScaleToFit(base, tall);
    QVERIFY2(g >= 2.99 && g < 3.02, qPrintable(QString::number(g)));
}

void MainWindowLayoutTest::geometryFollowsTheTable() {
    const TwipsMetrics& m = window_->metrics();
    QCOMPARE(m.dpiX(), window_->screen()->logicalDotsPerInchX());
    QCOMPARE(m.dpiY(), window_->screen()->logicalDotsPerInchY());
    QVERIFY(window_->layoutScale() >= 1.0);

    QCOMPARE(window_->clientArea()->size(), m.size(7305, 5760));
    // At 1515, 1050 twips from the screen's corner, unless that would push
    // the window off a small screen.
    const TwipsMetrics unscaled = m.withScale(1.0);
    const QPoint want = window_->screen()->geometry().topLeft() + QPoint(unscaled.x(1515), unscaled.y(1050));
    const QRect avail = window_->screen()->availableGeometry();
    const QPoint pos = window_->pos();
    QVERIFY(pos.x() == want.x() || pos.x() == avail.left() || pos.x() + window_->width() == avail.right() + 1);
    QVERIFY(pos.y() == want.y() || pos.y() == avail.top() || pos.y() + window_->height() == avail.bottom() + 1);
    if (avail.contains(QRect(want, window_->size())))
        QCOMPARE(pos, want);

    for (const Place& p : kTable) {
        const QString name = QString::fromLatin1(p.name);
        auto* w = window_->findChild<QWidget*>(name);
        QVERIFY2(w, p.name);
        const QRect want = m.rect(p.left, p.top, p.width, p.height);
        const QRect got(w->mapTo(window_->clientArea(), QPoint(0, 0)), w->size());
        if (isBaselineAligned(name)) {
            QCOMPARE(got.x(), want.x());
            QCOMPARE(got.width(), want.width());
            QVERIFY2(qAbs(got.y() - want.y()) <= m.y(60), p.name);
            QVERIFY2(got.height() >= want.height() && got.height() <= want.height() + m.y(60), p.name);
        } else {
            QVERIFY2(got == want, qPrintable(QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(got.x()).arg(got.y())
                                                 .arg(got.width()).arg(got.height())));
        }
    }
    auto* line = child<QFrame>("Line1");
    const QRect lineRect(line->mapTo(window_->clientArea(), QPoint(0, 0)), line->size());
    QVERIFY(lineRect.left() <= m.x(2520) && lineRect.right() >= m.x(2520));
    QCOMPARE(lineRect.top(), 0);
    QCOMPARE(lineRect.bottom() + 1, m.y(5760));
}

void MainWindowLayoutTest::noCaptionIsClipped() {
    const TwipsMetrics& m = window_->metrics();
    bool tightSomewhere = false;
    for (const Place& p : kTable) {
        QWidget* w = window_->findChild<QWidget*>(QString::fromLatin1(p.name));
        // The rectangle the control draws its text in, and what the text needs.
        QRect room;
        QSize needed;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            room = label->contentsRect();
            needed = QSize(label->fontMetrics().size(Qt::TextShowMnemonic, label->text()).width(),
                           label->fontMetrics().height());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            needed = QSize(button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width(),
                           button->fontMetrics().height());
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            room = check->rect();
            needed = check->sizeHint();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            QStyleOptionFrame opt;
            opt.initFrom(edit);
            opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
            room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
            needed = QSize(0, edit->fontMetrics().height());
        } else {
            continue;
        }
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QStringLiteral("%1 needs %2x%3 px, has %4x%5")
                                .arg(p.name).arg(needed.width()).arg(needed.height())
                                .arg(room.width()).arg(room.height())));
        // Room to spare at the exact (unrounded) size: a pixel of rounding and 3 %.
        const double exactWidth = p.width * m.dpiX() / 1440 * m.scale() - (w->width() - room.width());
        const double exactHeight = p.height * m.dpiY() / 1440 * m.scaleY() - (w->height() - room.height());
        if ((needed.width() > 0 && exactWidth - needed.width() <= 1 + 0.03 * needed.width()) ||
            (needed.height() > 0 && exactHeight - needed.height() <= 1 + 0.03 * needed.height()))
            tightSomewhere = true;
    }
    // The layout is scaled no more than it has to be: something is tight.
    if (m.scale() > 1.0)
        QVERIFY2(tightSomewhere, qPrintable(QString::number(m.scale())));
}

void MainWindowLayoutTest::sentenceRowSharesOneBaseline() {
    window_->grab();  // a line edit settles where it draws its text when painted
    const auto fieldBaseline = [this](const char* name) {
        auto* e = child<QLineEdit>(name);
        const QRect cursor = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return e->mapTo(window_->clientArea(), cursor.topLeft()).y() + e->fontMetrics().ascent();
    };
    const auto labelBaseline = [this](const char* name) {
        auto* l = child<QLabel>(name);
        return l->mapTo(window_->clientArea(), l->contentsRect().topLeft()).y() + l->fontMetrics().ascent();
    };
    for (QLabel* label : window_->findChildren<QLabel*>())
        QVERIFY(label->alignment() & Qt::AlignTop);

    const int limitBaseline = fieldBaseline("Text7");
    QCOMPARE(labelBaseline("Label5"), limitBaseline);
    QCOMPARE(labelBaseline("Label6"), limitBaseline);
    // One sentence: the pieces follow each other left to right without overlapping.
    const auto textRight = [this](const char* name) {
        auto* l = child<QLabel>(name);
        return l->geometry().left() + l->contentsRect().left() +
               l->fontMetrics().size(Qt::TextShowMnemonic, l->text()).width();
    };
    QVERIFY(textRight("Label5") < child<QLineEdit>("Text7")->geometry().left());
    QVERIFY(child<QLineEdit>("Text7")->geometry().right() < child<QLabel>("Label6")->geometry().left());

    QCOMPARE(labelBaseline("Label1"), fieldBaseline("Text1"));
    QCOMPARE(labelBaseline("Label2"), fieldBaseline("Text2"));
    QCOMPARE(labelBaseline("Label7"), fieldBaseline("Text8"));
}

// With a font too large for the layout on this screen, the window still fits
// the available room, frame included, in the user's font: the lists give up
// height and what is still missing scrolls; no caption is cut.
void MainWindowLayoutTest::fitsASmallScreenWithALargeFont() {
    window_.reset();
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(26);
    QApplication::setFont(large);
    openWindow();
    QApplication::setFont(normal);
    const QRect avail = window_->screen()->availableGeometry();
    QVERIFY2(avail.contains(window_->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(window_->frameGeometry().width())
                            .arg(window_->frameGeometry().height()).arg(avail.width()).arg(avail.height())));
    for (QWidget* w : window_->findChildren<QWidget*>())
        QVERIFY2(w->font().pointSizeF() >= 26, qPrintable(w->objectName()));
    if (window_->layoutReflowed()) {
        // Too narrow even then: the right column's rows wrap, and the client
        // area is no wider than the room, growing down instead.
        QVERIFY(window_->clientArea()->width() <= clientRoom(window_.get()).width());
    } else {
        // The table's width, less only what the left column's lists gave up to a
        // narrow screen; every other control keeps its width.
        const int squeeze = window_->metrics().rect(120, 120, 2295, 315).width() - child<QWidget>("Drive1")->width();
        QVERIFY(squeeze >= 0);
        QCOMPARE(child<QWidget>("Text1")->width(), window_->metrics().rect(3360, 720, 3855, 285).width());
        QCOMPARE(window_->clientArea()->width(), window_->metrics().size(7305, 5760).width() - squeeze);
        QVERIFY(window_->clientArea()->height() <= window_->metrics().size(7305, 5760).height());
    }
    for (QLabel* l : window_->clientArea()->findChildren<QLabel*>())
        QVERIFY2(captionWhole(l), qPrintable(l->objectName()));
    for (QPushButton* b : window_->clientArea()->findChildren<QPushButton*>()) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        QVERIFY2(b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width() <= room.width(),
                 qPrintable(b->objectName()));
    }
    // Both lists end inside the client area, their bottom border drawn.
    for (const char* name : {"List1", "File1"})
        QVERIFY(child<QWidget>(name)->geometry().bottom() < window_->clientArea()->height());
}

void MainWindowLayoutTest::followsAFontChange_data() {
    QTest::addColumn<bool>("styleSheet");
    QTest::newRow("application font") << false;
    QTest::newRow("style sheet") << true;
}

// The desktop's font or a style sheet changes while the window is open: the
// layout grows to the new captions, in the new font.
void MainWindowLayoutTest::followsAFontChange() {
    QFETCH(bool, styleSheet);
    const QFont normal = QApplication::font();
    const double before = window_->layoutScale();
    if (styleSheet) {
        qApp->setStyleSheet(QStringLiteral("* { font-size: 16pt; }"));
    } else {
        QFont larger = normal;
        larger.setPointSizeF(16);
        QApplication::setFont(larger);
    }
    QVERIFY(QTest::qWaitFor([&] { return window_->layoutScale() > before; }, kWaitMs));
    QStringList cut;
    for (QLabel* l : window_->clientArea()->findChildren<QLabel*>())
        if (l->font().pointSizeF() < 16 || !captionWhole(l))
            cut << l->objectName();
    for (QPushButton* b : window_->clientArea()->findChildren<QPushButton*>()) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        if (b->font().pointSizeF() < 16 || b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width() > room.width())
            cut << b->objectName();
    }
    qApp->setStyleSheet(QString());
    QApplication::setFont(normal);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String(", "))));
}

// A larger window gives its extra room to the lists; the rest stays put.
void MainWindowLayoutTest::extraRoomGoesToTheLists() {
    QHash<QString, QRect> before;
    for (const Place& p : kTable)
        before.insert(QString::fromLatin1(p.name), child<QWidget>(p.name)->geometry());
    const QSize start = window_->size();
    window_->resize(start + QSize(120, 90));
    QTRY_COMPARE(window_->clientArea()->size(), window_->metrics().size(7305, 5760) + QSize(120, 90));
    QCOMPARE(child<QWidget>("List1")->size(), before["List1"].size() + QSize(120, 90));
    QCOMPARE(child<QWidget>("Dir1")->height() + child<QWidget>("File1")->height(),
             before["Dir1"].height() + before["File1"].height() + 90);
    QCOMPARE(child<QWidget>("File1")->geometry().bottom(), before["File1"].bottom() + 90);
    for (const char* name : {"Command1", "C", "Command2", "Command3", "Drive1", "Text8"})
        QCOMPARE(child<QWidget>(name)->geometry(), before[QString::fromLatin1(name)]);
    // The find and replacement fields widen with the window, in place.
    for (const char* name : {"Text1", "Text2"})
        QCOMPARE(child<QWidget>(name)->geometry(), before[QString::fromLatin1(name)].adjusted(0, 0, 120, 0));
    // Never smaller than the layout.
    window_->resize(start - QSize(50, 50));
    QTRY_COMPARE(window_->size(), start);
    QCOMPARE(child<QWidget>("List1")->geometry(), before["List1"]);
}

// A long limit widens its field into the room the sentence's captions
// leave; the three still read as one row, none over another, none cut.
void MainWindowLayoutTest::limitFieldShowsItsWholeValue() {
    auto* field = child<QLineEdit>("Text7");
    const QRect table = field->geometry();
    // Too long for the sentence at the table's size: the tooltip has it.
    typeSettings(QString(), QString(), true, QStringLiteral("9999999999999999"));
    QCOMPARE(field->toolTip(), field->text());
    // A wider window gives the row more room.
    window_->resize(window_->size() + QSize(200, 0));
    QTRY_COMPARE(child<QWidget>("Text1")->width(), window_->metrics().rect(3360, 720, 3855, 285).width() + 200);
    typeSettings(QString(), QString(), true, QStringLiteral("999999999"));
    QCOMPARE(field->toolTip(), QString());
    const QRect text = MainWindowLayout::lineEditTextArea(field);
    QVERIFY2(field->fontMetrics().horizontalAdvance(field->text()) < text.width(),
             qPrintable(QStringLiteral("%1 px for %2").arg(text.width()).arg(field->text())));
    QVERIFY(field->width() > table.width());
    QCOMPARE(field->y(), table.y());
    auto* before = child<QLabel>("Label5");
    auto* after = child<QLabel>("Label6");
    QVERIFY(before->geometry().right() < field->x());
    QVERIFY(after->x() > field->geometry().right());
    QVERIFY(captionWhole(before) && captionWhole(after));
    // Back to a short one: the table's place again.
    typeSettings(QString(), QString(), true, QStringLiteral("99"));
    QCOMPARE(field->geometry(), table);
    QCOMPARE(field->toolTip(), QString());
}

QTEST_MAIN(MainWindowLayoutTest)
#include "main_window_layout_test.moc"
