// Progress ranges: a step owns its share of its parent's range, steps nest, and a range
// without a function reports nowhere.

#include "progressrange.h"

#include <QtTest>

#include <vector>

using OVD::Pixavon::FirmwareUpdate::ProgressRange;

// QTest::addColumn and QFETCH carry values through QVariant, which can hold std::vector<double>
// only once the type is declared to the metatype system. The declaration must stand at global
// scope, before the test class uses it.
Q_DECLARE_METATYPE(std::vector<double>)

class tst_ProgressRange : public QObject {
    Q_OBJECT

private slots:
    void mapsIntoItsShare_data()
    {
        using Steps = std::vector<double>; // offset, share pairs from the whole range down
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("expected");
        QTest::newRow("whole, start") << Steps{} << 0.0 << 0.0;
        QTest::newRow("whole, middle") << Steps{} << 0.4 << 0.4;
        QTest::newRow("one step, start") << Steps{0.25, 0.5} << 0.0 << 0.25;
        QTest::newRow("one step, end") << Steps{0.25, 0.5} << 1.0 << 0.75;
        QTest::newRow("one step, middle") << Steps{0.25, 0.5} << 0.5 << 0.5;
        // The outer step covers 0.5 to 1.0 and the inner one the second half of that: it starts at
        // 0.5 + 0.5 * 0.5 = 0.75 and is 0.25 long.
        QTest::newRow("step of a step, start") << Steps{0.5, 0.5, 0.5, 0.5} << 0.0 << 0.75;
        QTest::newRow("step of a step, end") << Steps{0.5, 0.5, 0.5, 0.5} << 1.0 << 1.0;
        QTest::newRow("empty share") << Steps{0.3, 0.0} << 1.0 << 0.3;
        QTest::newRow("not clamped") << Steps{0.0, 0.5} << 1.5 << 0.75;
    }

    void mapsIntoItsShare()
    {
        QFETCH(std::vector<double>, steps);
        QFETCH(double, fraction);
        QFETCH(double, expected);
        std::vector<double> reports;
        ProgressRange range([&reports](double value) { reports.push_back(value); });
        // Each pass replaces the range by a step of itself, so later pairs are relative to the
        // earlier ones. An empty list leaves the whole range.
        for (size_t i = 0; i + 1 < steps.size(); i += 2)
            range = range.step(steps[i], steps[i + 1]);
        range.report(fraction);
        QCOMPARE(reports.size(), size_t(1));
        // QCOMPARE allows doubles a relative tolerance, so an expected 0.0 is met by exact zero
        // only.
        QCOMPARE(reports.front(), expected);
        QCOMPARE(range.map(fraction), expected);
    }

    // A step keeps reporting to the parent's function after the parent has gone.
    void stepOutlivesItsParent()
    {
        std::vector<double> reports;
        ProgressRange part;
        {
            const ProgressRange whole([&reports](double value) { reports.push_back(value); });
            part = whole.step(0.5, 0.25);
        }
        // The step starts at 0.5 and is 0.25 long, so its end is 0.5 + 1.0 * 0.25 = 0.75.
        part.report(1.0);
        QCOMPARE(reports, std::vector<double>{0.75});
    }

    void withoutFunctionReportsNowhere()
    {
        const ProgressRange none;
        QVERIFY(!none.reports());
        none.step(0.5, 0.5).report(1.0);
        const ProgressRange empty{ProgressRange::Function()};
        QVERIFY(!empty.reports());
        empty.report(0.5);
    }
};

QTEST_GUILESS_MAIN(tst_ProgressRange)
#include "tst_progressrange.moc"
