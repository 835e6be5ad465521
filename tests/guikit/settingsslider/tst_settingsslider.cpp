/*
 * Exercises two ways of tying a number to an integer slider. The row widget keeps a slider, a
 * number field and a previous value in step, with the position equal to the value times ten for
 * each decimal place, so 42.5 at two places is 4250. The plain slider instead works with a
 * separate field or label that divides its position by a divider. The tests change one side, by
 * call, drag, typing or click, and then compare the other sides and count signals.
 */
#include "flatimagebutton.h"
#include "settingsslider.h"
#include "settingssliderlineedit.h"
#include "settingsslidervalue.h"
#include "settingssliderwitheditablevalue.h"

#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using Row = SettingsSliderWithEditableValue;

// The slider rows: clamping, overflow, the previous value, the number field's repairs, the
// default button, and the plain slider's companion field and value label.
class TestSettingsSlider : public QObject
{
    Q_OBJECT

private slots:
    void setRealValueClamps_data();
    void setRealValueClamps();
    void incrementValue_data();
    void incrementValue();
    void previousValue();
    void sliderMoveUpdatesField();
    void fieldEditRepairs_data();
    void fieldEditRepairs();
    void decimalPlacesRescaleSlider();
    void defaultButton();
    void labelFrame();
    void companionField_data();
    void companionField();
    void valueLabel();
    void wheelNeedsFocus();
};

void TestSettingsSlider::setRealValueClamps_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("emitted");
    QTest::addColumn<int>("position");
    // A new row runs from 0 to 100 with two decimals, so 150 is cut to 100.00 and lands on
    // position 10000. The signal carries the clamped value.
    QTest::newRow("above maximum") << 150.0 << "100.00" << 100.0 << 10000;
    QTest::newRow("below minimum") << -5.0 << "0.00" << 0.0 << 0;
    QTest::newRow("inside") << 42.5 << "42.50" << 42.5 << 4250;
    // Only the text and the position are rounded. The signal still carries 1.005, whose product
    // with 100 falls just short of 100.5 and so gives 100.
    QTest::newRow("rounded to the decimals") << 1.005 << "1.00" << 1.005 << 100; // 100.4999...
}

void TestSettingsSlider::setRealValueClamps()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(double, emitted);
    QFETCH(int, position);
    Row row;
    // The row has two valueChanged signals, with and without the value, so each spy names its full
    // signature. One call must send each of them once.
    QSignalSpy withValue(&row, SIGNAL(valueChanged(double)));
    QSignalSpy plain(&row, SIGNAL(valueChanged()));
    QSignalSpy sliderMoved(row.slider(), SIGNAL(valueChanged(int)));
    row.setRealValue(value);
    QCOMPARE(row.lineEdit()->text(), text);
    QCOMPARE(row.slider()->value(), position);
    QCOMPARE(withValue.count(), 1);
    QCOMPARE(withValue.at(0).at(0).toDouble(), emitted);
    QCOMPARE(plain.count(), 1);
    QCOMPARE(sliderMoved.count(), 0); // moved without its own signal
}

void TestSettingsSlider::incrementValue_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("delta");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("overflow");
    // 98 + 5 = 103 stops at 100 and hands back the 3 that did not fit. Below the minimum the
    // overflow keeps its sign: 2 - 5 stops at 0 with -3 left over.
    QTest::newRow("beyond maximum") << 98.0 << 5.0 << false << 100.0 << 3.0;
    QTest::newRow("beyond minimum") << 2.0 << -5.0 << false << 0.0 << -3.0;
    QTest::newRow("inside") << 50.0 << 5.0 << true << 55.0 << -1.0; // overflow untouched
    // Landing on the limit still counts as inside: 95 + 5 = 100 returns true and reports no
    // overflow.
    QTest::newRow("exactly the limit") << 95.0 << 5.0 << true << 100.0 << -1.0;
}

void TestSettingsSlider::incrementValue()
{
    QFETCH(double, start);
    QFETCH(double, delta);
    QFETCH(bool, inside);
    QFETCH(double, value);
    QFETCH(double, overflow);
    Row row;
    row.setRealValue(start);
    // A start value that neither overflowing row expects, so finding it again proves that the call
    // did not write to it.
    double spill = -1.0;
    QCOMPARE(row.incrementValue(delta, spill), inside);
    QCOMPARE(row.realValue(), value);
    QCOMPARE(spill, overflow);
}

void TestSettingsSlider::previousValue()
{
    Row row;
    row.setRealValue(30.0);
    QCOMPARE(row.previousRealValue(), 30.0); // the very first change stores the new value
    row.setRealValue(40.0);
    QCOMPARE(row.previousRealValue(), 30.0);
    row.slider()->setValue(5000); // the user drags
    QCOMPARE(row.previousRealValue(), 40.0);
    row.setRealValue(200.0); // clamped to 100
    // The drag to position 5000 was stored as 50.0, and that is what the next change pushes back.
    QCOMPARE(row.previousRealValue(), 50.0);
    row.setRealValue(10.0);
    // The clamped 100 is remembered, not the 200 that was asked for.
    QCOMPARE(row.previousRealValue(), 100.0);
}

void TestSettingsSlider::sliderMoveUpdatesField()
{
    Row row;
    QSignalSpy withValue(&row, SIGNAL(valueChanged(double)));
    QSignalSpy fieldChanged(row.lineEdit(), SIGNAL(textChanged(QString)));
    QSignalSpy action(&row, SIGNAL(actionTriggered(int)));
    row.slider()->setValue(1234);
    QCOMPARE(row.lineEdit()->text(), QStringLiteral("12.34"));
    QCOMPARE(row.realValue(), 12.34);
    QCOMPARE(withValue.count(), 1);
    QCOMPARE(withValue.at(0).at(0).toDouble(), 12.34);
    // The field is refilled without its textChanged signal, so a slider move does not look like
    // typing to whoever listens for it.
    QCOMPARE(fieldChanged.count(), 0);
    row.slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(action.count(), 1);
}

void TestSettingsSlider::fieldEditRepairs_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::newRow("plain") << "12.5" << "12.50" << 1250;
    // Neither an empty field nor a lone dot is a number, so the text is rebuilt from the slider,
    // which the test leaves at 4000, that is 40.00.
    QTest::newRow("empty keeps slider value") << "" << "40.00" << 4000;
    QTest::newRow("dot keeps slider value") << "." << "40.00" << 4000;
    QTest::newRow("above maximum") << "150" << "100.00" << 10000;
}

void TestSettingsSlider::fieldEditRepairs()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, position);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new Row(&window);
    // Gives Return another field to move the focus to.
    auto* next = new QLineEdit(&window);
    layout->addWidget(row);
    layout->addWidget(next);
    window.show();
    row->setRealValue(40.0);
    // Connected after the start value is set, so that change is not counted.
    QSignalSpy withValue(row, SIGNAL(valueChanged(double)));

    row->lineEdit()->setFocus();
    row->lineEdit()->selectAll();
    // Empties the field before typing. In the empty row no keys follow, so without this step the
    // old 40.00 would still be there.
    QTest::keyClick(row->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(row->lineEdit(), typed);
    QTest::keyClick(row->lineEdit(), Qt::Key_Return);
    QCOMPARE(row->lineEdit()->text(), shown);
    QCOMPARE(row->slider()->value(), position);
    // The count holds for the repaired rows too: finishing an edit sends the signal even when the
    // value comes back as 40.
    QCOMPARE(withValue.count(), 1); // Return and the focus change it causes count once
    QCOMPARE(row->previousRealValue(), 40.0);
}

void TestSettingsSlider::decimalPlacesRescaleSlider()
{
    Row row;
    row.setMinimum(-10.0);
    row.setMaximum(10.0);
    row.setRealValue(2.5);
    // The scale drops from 100 to 10 steps per unit: the limits of 10 either way become 100, and
    // 2.5 moves from position 250 to 25 while the real value stays.
    row.setDecimalPlaces(1);
    QCOMPARE(row.slider()->minimum(), -100);
    QCOMPARE(row.slider()->maximum(), 100);
    QCOMPARE(row.slider()->value(), 25);
    QCOMPARE(row.lineEdit()->text(), QStringLiteral("2.5"));
    row.setRealValue(-20.0);
    QCOMPARE(row.realValue(), -10.0);
    double spill = 0;
    // The value already sits on the minimum of -10, so the whole -1.5 is left over.
    QVERIFY(!row.incrementValue(-1.5, spill));
    QCOMPARE(spill, -1.5);
}

void TestSettingsSlider::defaultButton()
{
    Row row;
    row.show();
    QVERIFY(!row.defaultFrame()->isVisible());
    QVERIFY(!row.defaultButton()->isEnabled());
    row.setDefaultValue(25.0);
    row.setDefaultEnabled(true);
    QVERIFY(row.defaultFrame()->isVisible());
    QVERIFY(row.defaultButton()->isEnabled());
    // Moves away from the default, so that the click on the button has a change to make.
    row.setRealValue(70.0);
    QSignalSpy withValue(&row, SIGNAL(valueChanged(double)));
    QTest::mouseClick(row.defaultButton(), Qt::LeftButton);
    QCOMPARE(row.realValue(), 25.0);
    QCOMPARE(withValue.count(), 1);

    // Disabling the slider takes the default button away for good.
    row.setSliderEnabled(false);
    QVERIFY(!row.sliderEnabled());
    QVERIFY(!row.isDefaultEnabled());
    QVERIFY(!row.defaultButton()->isEnabled());
    row.setSliderEnabled(true);
    QVERIFY(row.sliderEnabled());
    QVERIFY(!row.isDefaultEnabled());
    // Disabling the number field alone is enough for the row to report itself as disabled.
    row.lineEdit()->setEnabled(false);
    QVERIFY(!row.sliderEnabled());
}

void TestSettingsSlider::labelFrame()
{
    Row row;
    row.show();
    QVERIFY(!row.labelFrame()->isVisible());
    row.setLabel(QStringLiteral("ms"));
    QVERIFY(row.labelFrame()->isVisible());
    QVERIFY(row.getLabelWidth() > 0);
    // Hides the field and the label frame together. The text "ms" is kept, which is why the frame
    // returns when the display does.
    row.setValueDisplayVisible(false);
    QVERIFY(!row.lineEdit()->isVisible());
    QVERIFY(!row.labelFrame()->isVisible());
    row.setValueDisplayVisible(true);
    QVERIFY(row.labelFrame()->isVisible());
    // The frame is shown only while there is label text, so an empty label hides it even with the
    // display on.
    row.setLabel(QString());
    QVERIFY(!row.labelFrame()->isVisible());
    QCOMPARE(row.height(), 35);
}

void TestSettingsSlider::companionField_data()
{
    QTest::addColumn<float>("divider");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole numbers") << 1.0f << 0 << "37" << 37 << "37";
    QTest::newRow("tenths") << 10.0f << 1 << "2.5" << 25 << "2.5";
    // 2.57 * 10 = 25.7 is cut to 25, not rounded to 26, and the field then shows what the slider
    // really holds.
    QTest::newRow("finer part dropped") << 10.0f << 1 << "2.57" << 25 << "2.5";
    // In doubles 2.3 * 100 comes out a hair under 230, so plain truncation would give 229. The cut
    // must allow for that error.
    QTest::newRow("binary fraction still exact") << 100.0f << 2 << "2.3" << 230 << "2.30";
    // 99 * 10 = 990 is beyond the slider's 500, so both sides end at the limit: position 500,
    // shown as 50.0.
    QTest::newRow("above maximum") << 10.0f << 1 << "99" << 500 << "50.0";
    QTest::newRow("below minimum") << 10.0f << 1 << "-30" << -200 << "-20.0";
    QTest::newRow("empty puts the slider value back") << 10.0f << 1 << "" << 120 << "12.0";
}

void TestSettingsSlider::companionField()
{
    QFETCH(float, divider);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(int, position);
    QFETCH(QString, shown);
    SettingsSlider slider;
    // Building the field on the slider also registers it there. It is declared second and so is
    // destroyed before the slider it points to.
    SettingsSliderLineEdit field(&slider);
    QCOMPARE(slider.lineEdit(), &field);
    slider.setDivider(divider);
    slider.setDecPlaces(decimals);
    slider.setMinMax(-200, 500);
    slider.setValue(120);
    QCOMPARE(field.minimum(), -200 / double(divider));
    QCOMPARE(field.maximum(), 500 / double(divider));
    field.setText(typed);
    // Applies the text directly, so this test needs neither a window nor focus.
    field.finishEdit();
    QCOMPARE(slider.value(), position);
    QCOMPARE(field.text(), shown);
}

void TestSettingsSlider::valueLabel()
{
    SettingsSlider slider;
    slider.setMinMax(0, 1000);
    slider.setValue(125);
    SettingsSliderValue value(&slider, QStringLiteral("%1 dB"));
    QCOMPARE(value.text(), QStringLiteral("125 dB"));
    value.setDivider(10.0f);
    value.setDecimals(1);
    // The label redraws as soon as its scale changes: 125 / 10 with one decimal is 12.5, put in
    // place of %1.
    QCOMPARE(value.text(), QStringLiteral("12.5 dB"));
    slider.setValue(300);
    QCOMPARE(value.text(), QStringLiteral("30.0 dB"));

    SettingsSlider other;
    other.setValue(7);
    value.setDisplaySlider(&other, QStringLiteral("%1"));
    // The divider and decimals belong to the label and outlive the change of slider, so 7 reads as
    // 0.7. Only the format text is replaced.
    QCOMPARE(value.text(), QStringLiteral("0.7"));
    slider.setValue(400); // the old slider no longer drives it
    QCOMPARE(value.text(), QStringLiteral("0.7"));
}

void TestSettingsSlider::wheelNeedsFocus()
{
    QWidget window;
    auto* slider = new SettingsSlider(&window);
    slider->setMinMax(0, 100);
    slider->setValue(50);
    window.show();
    // One notch up, which would raise the value if the unfocused slider took it. It must also
    // leave the event unaccepted, so that a parent can use it.
    QWheelEvent wheel(QPointF(100, 15), slider->mapToGlobal(QPoint(100, 15)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &wheel);
    QCOMPARE(slider->value(), 50);
    QVERIFY(!wheel.isAccepted());
    // The key is sent straight to the slider, and an arrow key that moves a stock QSlider one step
    // must leave this one alone.
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(slider->value(), 50);
}

QTEST_MAIN(TestSettingsSlider)
#include "tst_settingsslider.moc"
