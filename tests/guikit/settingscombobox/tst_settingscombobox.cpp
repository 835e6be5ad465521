/*
 * Checks the drop-down from outside, through its geometry, its current index and the flags of its
 * model's items. The wheel test needs a real scrolling page around the box, while the other two
 * use boxes without a parent.
 */
#include "settingscombobox.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

// The settings drop-down: its size, the wheel left to the page, and items switched off.
class TestSettingsComboBox : public QObject
{
    Q_OBJECT

private slots:
    void sizeAndFocus();
    void wheelScrollsThePage();
    void indexEnabled();
};

void TestSettingsComboBox::sizeAndFocus()
{
    SettingsComboBox box(nullptr, SettingsComboBox::WideWidth);
    QCOMPARE(box.size(), QSize(220, 27));
    QCOMPARE(box.focusPolicy(), Qt::NoFocus);
    SettingsComboBox custom(nullptr, 123);
    QCOMPARE(custom.width(), 123);
}

void TestSettingsComboBox::wheelScrollsThePage()
{
    QScrollArea page;
    page.resize(300, 200);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* box = new SettingsComboBox(content);
    box->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    layout->addWidget(box);
    // Makes the content far taller than the 200-pixel page. Without it the scroll bar would have
    // no range and its value would stay 0.
    layout->addSpacing(2000);
    page.setWidget(content);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    const QPoint at(10, 10);
    QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As from the window system (sendEvent would clear the flag), so Qt passes it up when ignored.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(box, &wheel);
    // Adding items to an empty box selects index 0. The delta of -120 is one notch down, which
    // would have moved a box that took it to index 1.
    QCOMPARE(box->currentIndex(), 0);
    QVERIFY2(page.verticalScrollBar()->value() > 0, "the page did not scroll");
}

void TestSettingsComboBox::indexEnabled()
{
    SettingsComboBox box;
    box.addItems({QStringLiteral("A"), QStringLiteral("B")});
    auto* model = qobject_cast<QStandardItemModel*>(box.model());
    // The tests below call item(), so a model of another type has to stop the test here.
    QVERIFY(model);
    box.setIndexEnabled(1, false);
    QVERIFY(!(model->item(1)->flags() & Qt::ItemIsEnabled));
    QVERIFY(model->item(0)->flags() & Qt::ItemIsEnabled);
    box.setIndexEnabled(1, true);
    QVERIFY(model->item(1)->flags() & Qt::ItemIsEnabled);
    box.setIndexEnabled(7, false); // no such item: nothing happens
}

QTEST_MAIN(TestSettingsComboBox)
#include "tst_settingscombobox.moc"
