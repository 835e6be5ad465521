#include "busybutton.h"

#include <QSignalSpy>
#include <QtTest>

// The busy indicator animates only while it is busy and on screen, and cycles twelve frames.
class TestBusyButton : public QObject
{
    Q_OBJECT

private slots:
    void animatesOnlyWhileBusyAndVisible_data();
    void animatesOnlyWhileBusyAndVisible();
    void cyclesTwelveFramesAndResumes();
    void hoverShowsCloseMarkAndClickEmits();
};

namespace {
QImage resource(const QString& name)
{
    return QPixmap(name).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage shown(const BusyButton& button)
{
    return button.image().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void tick(BusyButton& button)
{
    QVERIFY(QMetaObject::invokeMethod(&button, "updatePixmap"));
}
} // namespace

void TestBusyButton::animatesOnlyWhileBusyAndVisible_data()
{
    // Steps: b = setBusy(true), n = setBusy(false), s = show the window, h = hide the window,
    // i = hide the indicator itself, v = show the indicator itself. Expected: the timer's state
    // after each step.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("running");
    QTest::newRow("busy while hidden waits for show") << "bs" << "01";
    QTest::newRow("hiding the window stops it") << "bshs" << "0101";
    QTest::newRow("hiding the indicator stops it") << "sbiv" << "0101";
    QTest::newRow("not busy never runs") << "sbns" << "0100";
    QTest::newRow("shown but idle") << "s" << "0";
}

void TestBusyButton::animatesOnlyWhileBusyAndVisible()
{
    QFETCH(QString, steps);
    QFETCH(QString, running);
    QWidget window;
    auto* button = new BusyButton(&window);
    QVERIFY(!button->isBusy());
    for (int i = 0; i < steps.size(); ++i) {
        switch (steps.at(i).toLatin1()) {
        case 'b': button->setBusy(true); break;
        case 'n': button->setBusy(false); break;
        case 's': window.show(); break;
        case 'h': window.hide(); break;
        case 'i': button->hide(); break;
        case 'v': button->show(); break;
        }
        QVERIFY2(button->isAnimating() == (running.at(i) == QLatin1Char('1')),
                 qPrintable(QStringLiteral("after step %1 (%2)").arg(i).arg(steps.at(i))));
    }
}

void TestBusyButton::cyclesTwelveFramesAndResumes()
{
    QWidget window;
    auto* button = new BusyButton(&window);
    QCOMPARE(button->size(), QSize(32, 32));
    QCOMPARE(shown(*button), resource(":/Busy_Frame_1"));
    for (int frame = 1; frame <= 12; ++frame) {
        tick(*button);
        QVERIFY2(shown(*button) == resource(QStringLiteral(":/Busy_Frame_%1").arg(frame)),
                 qPrintable(QStringLiteral("frame %1").arg(frame)));
    }
    QCOMPARE(button->currentFrame(), 0); // after frame 12 the count starts again
    tick(*button);
    QCOMPARE(shown(*button), resource(":/Busy_Frame_1"));
    tick(*button);

    // Stopping and starting again carries on from the frame last shown.
    button->setBusy(true);
    window.show();
    button->setBusy(false);
    button->setBusy(true);
    QCOMPARE(button->currentFrame(), 2);
    tick(*button);
    QCOMPARE(shown(*button), resource(":/Busy_Frame_3"));
}

void TestBusyButton::hoverShowsCloseMarkAndClickEmits()
{
    BusyButton button;
    QCOMPARE(button.hoverImage().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             resource(":/Busy_Close"));
    QSignalSpy clicked(&button, SIGNAL(clicked()));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(TestBusyButton)
#include "tst_busybutton.moc"
