// The guard's Linux meaning: a logind inhibitor lock while a device is written, nothing else.
// Run against python3-dbusmock's logind template on a private bus.

#include "disableappnapinscope.h"
#include "logindmock.h"

#include <QtTest>

class tst_DisableAppNapInScope : public QObject {
    Q_OBJECT

private slots:
    void withoutLogindNothingHappens()
    {
        // Before any system bus exists for this process: no bus at this address.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pixavon-test-bus");
        DisableAppNapInScope guard(DisableAppNapInScope::DeviceWrite);
        QVERIFY(!guard.holdsLock());
    }
};

// The mock runs in a second program run of this test (see main), with its bus as the system bus
// from the start.
class tst_DisableAppNapInScopeLogind : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString missing = mock.start();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(mock.waitForCount(0));
    }

    void lockWhileWriting()
    {
        {
            DisableAppNapInScope guard(DisableAppNapInScope::DeviceWrite);
            QVERIFY(guard.holdsLock());
            QVERIFY(mock.waitForCount(1));
            const auto held = mock.inhibitors();
            QCOMPARE(held.first().what, QStringLiteral("sleep:shutdown:idle"));
            QCOMPARE(held.first().who, QStringLiteral("Pixavon Setup"));
            QCOMPARE(held.first().why, QStringLiteral("Updating Pixavon firmware"));
            QCOMPARE(held.first().mode, QStringLiteral("block"));
        }
        QVERIFY2(mock.waitForCount(0), "the lock outlived its guard");
    }

    // The guard main holds for the whole run takes no lock.
    void responsiveTakesNoLock()
    {
        DisableAppNapInScope guard;
        QVERIFY(!guard.holdsLock());
        QThread::msleep(100);
        QCOMPARE(mock.inhibitors().size(), 0);
    }

private:
    LogindMock mock;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("PIXAVON_LOGIND_PART")) {
        tst_DisableAppNapInScopeLogind test;
        return QTest::qExec(&test, argc, argv);
    }
    tst_DisableAppNapInScope test;
    int result = QTest::qExec(&test, argc, argv);
    // Again in a fresh process, with the mock's bus as the system bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PIXAVON_LOGIND_PART"), QStringLiteral("1"));
    env.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (!second.waitForFinished(120000) || second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0)
        result = result ? result : 1;
    return result;
}

#include "tst_disableappnapinscope.moc"
