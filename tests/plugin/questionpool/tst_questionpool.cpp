// The question pool runs jobs on up to its number of threads, waits for all of them, lets idle
// threads go and starts new ones; the firmware-state reader asks its questions there and hands
// the answers back to the GUI thread, or drops them when the reader is gone first.
#include "firmwarestatereader.h"
#include "ipixavon.h"
#include "questionpool.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using OVD::Pixavon::IPixavon;
using OVD::Pixavon::FirmwareUpdate::FileStore;
using OVD::Pixavon::FirmwareUpdate::UpdateFailure;

namespace {

// A gate that jobs wait at until the test opens it.
class Gate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --waiting;
    }
    bool waitForWaiting(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
    int waitingNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
    void openUp()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};

// A device that answers the reader's questions from plain members; its release question may
// wait at a gate.
class FakePixavon : public IPixavon
{
public:
    Gate* gate = nullptr;
    std::string release = "1.2";
    bool current = false;
    std::atomic<int> asked{0};

    bool getProductId(uint16_t& productId) override { productId = 0x5EE6; return true; }
    bool isCPUReady() override { return true; }
    bool waitForCPUReady(uint32_t) override { return true; }
    void setFileStore(FileStore*) override {}
    bool isFirmwareCurrent() override { return current; }
    bool getFirmwareString(std::string& out) override { out.clear(); return true; }
    bool getReleaseVersionString(std::string& out) override
    {
        ++asked;
        if (gate)
            gate->pass();
        out = release;
        return true;
    }
    bool beginStagedProgramming() override { return false; }
    OVD::Pixavon::FirmwareUpdate::UpdateResult program(OVD::Pixavon::FirmwareUpdate::UpdateProgress&) override
    {
        return OVD::Pixavon::FirmwareUpdate::UpdateResult::failure(UpdateFailure::NotResponding);
    }
    bool endStagedProgramming() override { return false; }
    void setVerifyAfterWrite(bool) override {}
    bool cancelProgramming() override { return false; }
    bool hasPendingDeviceData() override { return false; }
    OVD::Pixavon::FirmwareUpdate::UpdateResult restoreDeviceData() override { return {}; }
    OVD::Pixavon::FirmwareUpdate::UpdateResult restoreDeviceDataAnyway() override { return {}; }
    std::string serialNumber() const override { return std::string(); }
    bool packageDamaged(std::string& error) override { error.clear(); return false; }
    bool hasPackageFirmware() override { return true; }
    bool getPackageReleaseString(std::string& out) override { out = "1.2"; return true; }
};

} // namespace

class TestQuestionPool : public QObject
{
    Q_OBJECT

private slots:
    void runsUpToItsThreadsAtOnce();
    void idleThreadsEndAndNewOnesStart();
    void readerGetsTheAnswers();
    void readerGoneBeforeTheAnswer();
};

void TestQuestionPool::runsUpToItsThreadsAtOnce()
{
    QuestionPool pool(3, std::chrono::milliseconds(2000));
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i)
        pool.start([&] {
            gate.pass();
            ++done;
        });
    QVERIFY(gate.waitForWaiting(3));
    QTest::qWait(50);
    QCOMPARE(gate.waitingNow(), 3); // the other two wait in the queue
    gate.openUp();
    pool.waitForDone();
    QCOMPARE(done.load(), 5);
    // Usable again after the wait.
    pool.start([&] { ++done; });
    pool.waitForDone();
    QCOMPARE(done.load(), 6);
}

void TestQuestionPool::idleThreadsEndAndNewOnesStart()
{
    QuestionPool pool(2, std::chrono::milliseconds(20));
    std::atomic<int> done{0};
    pool.start([&] { ++done; });
    pool.start([&] { ++done; });
    QTRY_COMPARE(done.load(), 2);
    QTest::qWait(100); // both threads have ended by now
    for (int i = 0; i < 4; ++i)
        pool.start([&] { ++done; });
    pool.waitForDone();
    QCOMPARE(done.load(), 6);
}

void TestQuestionPool::readerGetsTheAnswers()
{
    auto device = std::make_shared<FakePixavon>();
    FirmwareStateReader reader(device);
    QSignalSpy answered(&reader, &FirmwareStateReader::answered);
    reader.refresh();
    QVERIFY(!reader.isKnown());
    QVERIFY(answered.wait(10000));
    QVERIFY(reader.isKnown());
    QCOMPARE(reader.release(), QStringLiteral("1.2"));
    QVERIFY(reader.updateAvailable());

    // A refresh while a round is on its way: one answer, from the fresh round.
    Gate gate;
    device->gate = &gate;
    reader.refresh();
    QVERIFY(gate.waitForWaiting(1));
    device->release = "1.3"; // the device is held at the gate: nothing else reads it now
    reader.refresh();
    device->gate = nullptr;
    gate.openUp();
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.count(), 2);
    QCOMPARE(reader.release(), QStringLiteral("1.3"));
    FirmwareStateReader::waitForAll();
    QCOMPARE(device->asked.load(), 3);
}

void TestQuestionPool::readerGoneBeforeTheAnswer()
{
    auto device = std::make_shared<FakePixavon>();
    Gate gate;
    device->gate = &gate;
    auto* reader = new FirmwareStateReader(device);
    reader->refresh();
    QVERIFY(gate.waitForWaiting(1));
    delete reader;
    gate.openUp();
    FirmwareStateReader::waitForAll();
    QCoreApplication::processEvents(); // nothing is delivered to the reader that went
    QCOMPARE(device->asked.load(), 1);

    // An answer already queued when its reader goes is dropped with the reader.
    auto* second = new FirmwareStateReader(device);
    device->gate = nullptr;
    second->refresh();
    FirmwareStateReader::waitForAll();
    delete second;
    QCoreApplication::processEvents();
    QCOMPARE(device->asked.load(), 2);
}

QTEST_MAIN(TestQuestionPool)
#include "tst_questionpool.moc"
