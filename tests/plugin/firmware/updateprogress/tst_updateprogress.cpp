// Weighted progress steps: each level declares its steps once, the whole only moves forward,
// and the phase and part of the innermost running step travel with each report.

#include "updateprogress.h"

#include <QtTest>

#include <algorithm>
#include <vector>

using OVD::Pixavon::FirmwareUpdate::UpdatePhase;
using OVD::Pixavon::FirmwareUpdate::UpdateProgress;

class tst_UpdateProgress : public QObject {
    Q_OBJECT

private slots:
    // Two parts weighing 3 and 1, each with erase (1) and write (3): where each report lands.
    void weightsNest()
    {
        std::vector<UpdateProgress::Report> reports;
        UpdateProgress whole([&](const UpdateProgress::Report& report) { reports.push_back(report); });
        whole.addStep(3, std::nullopt, "FPGA");
        whole.addStep(1, std::nullopt, "CPU");
        for (int part = 0; part < 2; ++part) {
            UpdateProgress& level = whole.nextStep();
            level.addStep(1, UpdatePhase::Erase);
            level.addStep(3, UpdatePhase::Write);
            level.nextStep().setFraction(0.5);
            QCOMPARE(reports.back().phase, std::optional<UpdatePhase>(UpdatePhase::Erase));
            QCOMPARE(reports.back().part, std::string(part == 0 ? "FPGA" : "CPU"));
            QCOMPARE(reports.back().phaseFraction, 0.5);
            level.nextStep().setFraction(1.0);
            QCOMPARE(reports.back().phase, std::optional<UpdatePhase>(UpdatePhase::Write));
        }
        QCOMPARE(reports.back().fraction, 1.0);
        // Half of the first part's erase: 3/4 * 1/4 * 1/2.
        const auto halfErase = std::find_if(reports.begin(), reports.end(),
                                            [](const UpdateProgress::Report& r) { return r.phaseFraction == 0.5; });
        QVERIFY(halfErase != reports.end());
        QCOMPARE(halfErase->fraction, 0.09375);
    }

    // Whatever the levels below report, the whole never steps back and stays within 0..1.
    void neverStepsBack_data()
    {
        QTest::addColumn<std::vector<double>>("fractions");
        QTest::newRow("a step reported backwards") << std::vector<double>{0.6, 0.2, 0.7};
        QTest::newRow("out of range") << std::vector<double>{-1.0, 2.0, 0.5};
        QTest::newRow("finished, then reported again") << std::vector<double>{1.0, 0.1};
    }

    void neverStepsBack()
    {
        QFETCH(std::vector<double>, fractions);
        std::vector<double> seen;
        UpdateProgress whole([&](const UpdateProgress::Report& report) { seen.push_back(report.fraction); });
        whole.addStep(1, UpdatePhase::Erase);
        whole.addStep(1, UpdatePhase::Write);
        UpdateProgress& erase = whole.nextStep();
        for (double fraction : fractions)
            erase.setFraction(fraction);
        UpdateProgress& write = whole.nextStep();
        write.setFraction(0.1);
        whole.finish();
        for (size_t i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= seen[i - 1], qPrintable(QString::number(i)));
        for (double value : seen)
            QVERIFY(value >= 0.0 && value <= 1.0);
        QCOMPARE(seen.back(), 1.0);
    }

    // Steps declared after the work started, and steps beyond the declared ones, count nowhere;
    // steps that all weigh nothing share equally; a level without a function reports nowhere.
    void oddDeclarations()
    {
        std::vector<double> seen;
        UpdateProgress whole([&](const UpdateProgress::Report& report) { seen.push_back(report.fraction); });
        whole.addStep(0);
        whole.addStep(0);
        whole.nextStep().setFraction(1.0);
        QCOMPARE(seen.back(), 0.5);
        whole.addStep(100); // too late
        whole.nextStep();
        UpdateProgress& beyond = whole.nextStep();
        QVERIFY(!beyond.reports());
        beyond.setFraction(0.3);
        QCOMPARE(seen.back(), 1.0);

        UpdateProgress none;
        none.addStep(1);
        none.nextStep().setFraction(0.5);
        QVERIFY(!none.reports());
    }
};

QTEST_GUILESS_MAIN(tst_UpdateProgress)
#include "tst_updateprogress.moc"
