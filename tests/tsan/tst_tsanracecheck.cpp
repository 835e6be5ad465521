// The thread-sanitizer gate catches our races: each deliberate race of the race-check program
// (one per kind of project thread and hand-over, see racecheck.cpp),
// run with the gate's own options and suppressions, ends in a sanitizer report that names our
// code; the same shapes done right report nothing.
#include <QProcess>
#include <QtTest>

class TestTsanRaceCheck : public QObject
{
    Q_OBJECT

private slots:
    void gateUsesTheSuppressions();
    void racesAreReported_data();
    void racesAreReported();
};

void TestTsanRaceCheck::gateUsesTheSuppressions()
{
    QVERIFY2(qEnvironmentVariable("TSAN_OPTIONS").contains("suppressions="), "the test does not run under the gate's options");
}

void TestTsanRaceCheck::racesAreReported_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("report"); // empty: none expected
    QTest::addColumn<QString>("names");  // a frame of ours that the report must show
    QTest::newRow("counter") << "counter" << "data race" << "raceCounter";
    QTest::newRow("thread-member") << "thread-member" << "data race" << "raceThreadMember";
    QTest::newRow("object-too-early") << "object-too-early" << "data race" << "raceObjectTooEarly";
    QTest::newRow("condition-too-early") << "condition-too-early" << "data race" << "raceConditionTooEarly";
    QTest::newRow("question-pool") << "question-pool" << "data race" << "raceQuestionPool";
    QTest::newRow("handed-over-call") << "handed-over-call" << "data race" << "raceHandedOverCall";
    QTest::newRow("dropped-call") << "dropped-call" << "data race" << "~CountsWhenDropped";
    QTest::newRow("preloader") << "preloader" << "data race" << "racecheckTouch";
    QTest::newRow("inhibitor") << "inhibitor" << "data race" << "DisableAppNapInScope::DisableAppNapInScope";
    QTest::newRow("clean") << "clean" << QString() << QString();
}

void TestTsanRaceCheck::racesAreReported()
{
    QFETCH(QString, mode);
    QFETCH(QString, report);
    QFETCH(QString, names);
    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Stop at the first report: a program that goes on after a use-after-free may crash.
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + ":halt_on_error=1");
    check.setProcessEnvironment(env);
    check.start(qEnvironmentVariable("RACECHECK"), {mode});
    QVERIFY(check.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(check.readAllStandardError());
    if (report.isEmpty()) {
        QVERIFY2(!errors.contains("WARNING: ThreadSanitizer"), qPrintable(errors));
        QCOMPARE(check.exitCode(), 0);
        return;
    }
    QVERIFY2(errors.contains("WARNING: ThreadSanitizer: " + report), qPrintable(errors));
    QVERIFY2(errors.contains(names), qPrintable(errors));
    QVERIFY2(check.exitCode() != 0, "the sanitizer's exit status was lost");
}

QTEST_GUILESS_MAIN(TestTsanRaceCheck)
#include "tst_tsanracecheck.moc"
