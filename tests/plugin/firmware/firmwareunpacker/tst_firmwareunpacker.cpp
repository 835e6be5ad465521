/*
 * Builds small firmware packages with PackageWriter, damages some of them field by field, and pins
 * down which error code and which resources FirmwareUnpacker gives back. The helpers form a chain:
 * pattern makes image bytes, image adds metadata that agrees with them, build packs them, and
 * write stores the result in one temporary folder. run and runInMemory then put the same question
 * to a new unpacker, in full mode, which also checks and delivers the data, or in headers mode,
 * which delivers none. A test that edits a built package must sign it again, unless the stale
 * digest or the length is what it tests.
 */
#include "firmwareunpacker.h"
#include "packagewriter.h"
#include "resource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OVDFirmwarePackage;
using OVD::Pixavon::PackageTool::DeviceId;
using OVD::Pixavon::PackageTool::PackageImage;
using OVD::Pixavon::PackageTool::PackageWriter;

namespace {

// The device that images list and queries ask for by default. Tests that need a foreign device use
// another id, such as kDevice + 1.
constexpr uint32_t kDevice = 0x2A7C5EE6;
using Bytes = std::vector<uint8_t>;

// Offsets in a one-image, one-device package from PackageWriter.
constexpr int kRecord = 32;
// The fixed part of a record takes 24 bytes and its single device header another 24, so the header
// length field reads 48 and the data starts at 80. With two devices the first header is only 16
// bytes long, the second starts at 72, and kData no longer holds.
constexpr int kDeviceHeader = kRecord + 24;
constexpr int kData = kDeviceHeader + 24;

// Gives the same bytes for the same arguments, so a test can rebuild the expected data instead of
// keeping it. Values step by 7 and wrap at 256: seed 1 gives 1, 8, 15, 22.
Bytes pattern(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Part 1 of the Pixavon keeps its version in its image's bytes 2 and 3: the record carries it.
PackageImage image(const Bytes& data, uint8_t resourceId = 1, std::vector<DeviceId> devices = {{USB, kDevice}})
{
    PackageImage result;
    result.data = data;
    // pattern(300, 1) has 15 and 22 in bytes 2 and 3, which makes the version 0x0F16. Other parts,
    // and data shorter than four bytes, get a fixed version instead.
    result.version = resourceId == 1 && data.size() >= 4 ? uint32_t(data[2] << 8 | data[3]) : 0x00010203;
    result.resourceId = resourceId;
    result.targetId = 0;
    // Tied to the part number, so that part 2 must come back with 0x2000 and a mix-up between
    // records shows.
    result.addressOffset = 0x1000u * resourceId;
    result.devices = devices;
    return result;
}

// Packs the images in the order given, with a valid digest. A failure here ends the whole run,
// since no test could say anything useful without its package.
Bytes build(const std::vector<PackageImage>& images)
{
    PackageWriter writer;
    for (const PackageImage& i : images)
        writer.add(i);
    Bytes out;
    if (!writer.build(out))
        qFatal("package writer failed");
    return out;
}

// Overwrites two bytes, high byte first as the package stores them: 47 becomes 00 2F. The caller
// must keep at + 1 inside the buffer, which is not checked.
void put16(Bytes& b, int at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Like put16 for four bytes: 300 becomes 00 00 01 2C. Both leave the length of the package and its
// digest as they were.
void put32(Bytes& b, int at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// Bytes this process has read from files so far.
qint64 bytesRead()
{
    // Linux keeps this counter per process, and it includes reads served from the page cache.
    // Where it cannot be read the answer is -1, and two such answers differ by 0.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The counter's label with its trailing space is 7 characters long, hence mid(7) for the
    // number. readAll does not rely on the file size, which is 0 for such files.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// What a query answered, together with the size of its list afterwards, so that a test can check
// that an error also left the list empty.
struct Query {
    ErrorCode code;
    int count;
};

} // namespace

// addColumn and QFETCH carry these types in a QVariant, which needs them declared, and the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(ErrorCode)

class tst_FirmwareUnpacker : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Counts up for each file name, because all tests and rows share the one folder: p1.bin,
    // p2.bin and so on. Without it a later row would overwrite or meet an earlier row's file.
    int serial = 0;

    // Returns the path of a new file with exactly these bytes. The QFile is closed, and so
    // flushed, when the function returns, which means a query sees the full content.
    QString write(const Bytes& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("p%1.bin").arg(++serial));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture");
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Uses a new unpacker for each call, so no package kept by an earlier query can answer this
    // one. It is destroyed on return while the resources in out live on, and the caller has to
    // free them.
    Query run(const QString& path, bool full, ResourceList& out, uint32_t device = kDevice)
    {
        FirmwareUnpacker unpacker;
        unpacker.init(path.toStdString());
        const ErrorCode code = full ? unpacker.queryResources(USB, device, out) : unpacker.queryHeaders(USB, device, out);
        return {code, static_cast<int>(out.size())};
    }

    // The same query over the bytes held in memory.
    Query runInMemory(const Bytes& bytes, bool full, ResourceList& out, uint32_t device = kDevice)
    {
        FirmwareUnpacker unpacker;
        // The buffer belongs to the caller and outlives the unpacker, so the query can read from
        // it throughout.
        unpacker.initFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        const ErrorCode code = full ? unpacker.queryResources(USB, device, out) : unpacker.queryHeaders(USB, device, out);
        return {code, static_cast<int>(out.size())};
    }

private slots:
    void mutations_data()
    {
        QTest::addColumn<Bytes>("package");
        QTest::addColumn<ErrorCode>("expected");
        QTest::addColumn<bool>("dataOnly"); // only the full mode, which reads the data, sees it
        const Bytes valid = build({image(pattern(300, 1))});
        // Applies one change to a copy of the valid package and then signs it, so each row has a
        // single fault. With the old digest the full mode would answer ChecksumFailed, as digest()
        // shows, and the field under test would never decide the result. The change is a generic
        // parameter because every lambda has its own type.
        auto mutate = [&](const char* name, auto change, ErrorCode code, bool dataOnly = false) {
            Bytes b = valid;
            change(b);
            PackageWriter::sign(b);
            QTest::newRow(name) << b << code << dataOnly;
        };
        QTest::newRow("valid") << valid << OK << false;
        mutate("magic", [](Bytes& b) { b[kRecord] = 0x5F; }, InvalidResourceHeader);
        mutate("headerLength 47", [](Bytes& b) { put16(b, kRecord + 12, 47); }, InvalidResourceHeader);
        // 48 is the header length itself (24 + 24), which would leave a record with no data at
        // all.
        mutate("recordLength equals headerLength", [](Bytes& b) { put32(b, kRecord + 8, 48); }, InvalidResourceHeader);
        // The package is 380 bytes long and the record starts at 32, so 348 is the largest length
        // that fits and this sets 349.
        mutate("recordLength beyond file", [](Bytes& b) { put32(b, kRecord + 8, static_cast<uint32_t>(b.size() - kRecord + 1)); },
               InvalidResourceHeader);
        mutate("compressed 2", [](Bytes& b) { b[kRecord + 14] = 2; }, InvalidResourceHeader);
        // The record holds 348 - 48 = 300 bytes of data. A declared 299 is refused from the header
        // alone, in both modes, while the 301 of the next row is noticed by the full mode only.
        mutate("uncompressedLength below stored", [](Bytes& b) { put32(b, kRecord + 16, 299); }, InvalidResourceHeader);
        mutate("stored, declares more than it holds", [](Bytes& b) { put32(b, kRecord + 16, 301); },
               InvalidResourceHeader, true);
        // The image says 0x0F16, so 0x0109 disagrees in both low bytes.
        mutate("version differs from the image's header", [](Bytes& b) { put32(b, kRecord + 4, 0x0109); },
               InvalidResourceHeader, true);
        // Gives 0x00010F16, whose low half still matches the image. It fails because all 32 bits
        // are compared, not just the two bytes the image holds.
        mutate("version beyond the header's two bytes", [](Bytes& b) { b[kRecord + 5] = 1; }, InvalidResourceHeader, true);
        // Here the record is left alone and the image changes instead: byte 3 goes from 0x16 to
        // 0x06.
        mutate("image's header differs from the version", [](Bytes& b) { b[kData + 3] ^= 0x10; },
               InvalidResourceHeader, true);
        // 23 bytes are one too few for the fixed part of a record. The next row adds 24, enough to
        // be read as a record, but zeros do not make a valid one.
        mutate("trailing bytes", [](Bytes& b) { b.insert(b.end(), 23, 0x5E); }, InvalidResourceHeader);
        mutate("trailing empty record", [](Bytes& b) { b.insert(b.end(), 24, 0); }, InvalidResourceHeader);
        // 15 and 25 lie just outside the two lengths the writer produces, 16 and 24.
        mutate("device header length 15", [](Bytes& b) { put16(b, kDeviceHeader + 2, 15); }, InvalidDeviceHeader);
        mutate("device header length 25", [](Bytes& b) { put16(b, kDeviceHeader + 2, 25); }, InvalidDeviceHeader);
        // Type 2 is a known type, which the next row relies on to be skipped rather than refused.
        // 3 is the first one past it.
        mutate("device id type 3", [](Bytes& b) { put16(b, kDeviceHeader + 10, 3); }, InvalidDeviceHeader);
        mutate("header area past the file", [](Bytes& b) {
            // The header area reaches to one byte before the end: the device header read there
            // has no 24 bytes left.
            put16(b, kRecord + 12, static_cast<uint16_t>(b.size() - kRecord - 1));
            put32(b, kRecord + 8, static_cast<uint32_t>(b.size() - kRecord));
            put16(b, kDeviceHeader + 10, 2); // not the asked-for device, so the scan goes on
            put16(b, kDeviceHeader + 2, 16);
            // Fills the area with 16-byte headers at 72, 88 and so on up to 360. That last one has
            // 20 bytes left in the 380-byte file, so the scan must stop there instead of reading
            // on.
            for (size_t at = kDeviceHeader + 16; at + 16 <= b.size(); at += 16) {
                put16(b, static_cast<int>(at + 2), 16);
                put16(b, static_cast<int>(at + 10), 2);
            }
        }, InvalidDeviceHeader);
    }

    // Every broken field fails both modes with one code and yields nothing; what only the data can
    // contradict (its length, the version in its header) fails the full mode alone, which is the
    // one whose images are written.
    void mutations()
    {
        QFETCH(Bytes, package);
        QFETCH(ErrorCode, expected);
        const QString path = write(package);
        QFETCH(bool, dataOnly);
        for (bool full : {true, false}) {
            // The headers mode is expected to succeed only for faults it cannot see. Otherwise
            // both modes owe the same code.
            const ErrorCode code = full || !dataOnly ? expected : OK;
            ResourceList out;
            out.push_back(new Resource); // a failed query must empty the list it was given
            const Query q = run(path, full, out);
            QVERIFY2(q.code == code, qPrintable(QStringLiteral("%1 mode: %2").arg(full ? "full" : "headers",
                                                                                   FirmwarePackageErrorString(q.code))));
            // Success gives 1 and not 2, since the entry put in beforehand must be gone then as
            // well.
            QCOMPARE(q.count, code == OK ? 1 : 0);
            FreeResourceList(out);
            // The in-memory path reads by the same rules.
            const Query m = runInMemory(package, full, out);
            QCOMPARE(m.code, q.code);
            QCOMPARE(m.count, q.count);
            FreeResourceList(out);
        }
    }

    // The first 32 bytes come before any record, so up to that length the headers mode finds
    // nothing to object to and answers OK with an empty list. From 33 on there is the start of a
    // record: 55 bytes leave it one short of its fixed 24, and 72 hold that part whole, but its
    // length of 348 runs past the end. The full mode asks for a minimum length first and never
    // gets that far.
    void shortFiles_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<ErrorCode>("full");
        QTest::addColumn<ErrorCode>("headers");
        QTest::newRow("empty") << 0 << FileAccessFailed << OK;
        QTest::newRow("1 byte") << 1 << InvalidBlobLength << OK;
        QTest::newRow("32 bytes") << 32 << InvalidBlobLength << OK;
        QTest::newRow("33 bytes") << 33 << InvalidBlobLength << InvalidResourceHeader;
        QTest::newRow("55 bytes") << 55 << InvalidBlobLength << InvalidResourceHeader;
        QTest::newRow("72 bytes, header readable") << 72 << InvalidBlobLength << InvalidResourceHeader;
    }

    // Cuts a valid package and leaves it unsigned, which also shows that the length is judged
    // ahead of the digest. An empty buffer in memory must give the same code as an empty file.
    void shortFiles()
    {
        QFETCH(int, length);
        QFETCH(ErrorCode, full);
        QFETCH(ErrorCode, headers);
        Bytes bytes = build({image(pattern(300, 1))});
        bytes.resize(static_cast<size_t>(length));
        const QString path = write(bytes);
        ResourceList out;
        QCOMPARE(run(path, true, out).code, full);
        QVERIFY(out.empty());
        QCOMPARE(run(path, false, out).code, headers);
        QVERIFY(out.empty());
        QCOMPARE(runInMemory(bytes, true, out).code, full);
        QCOMPARE(runInMemory(bytes, false, out).code, headers);
        QVERIFY(out.empty());
    }

    // The first two queries run before any init, and this must be told apart from a path that
    // cannot be read.
    void accessErrors()
    {
        ResourceList out;
        FirmwareUnpacker unpacker;
        QCOMPARE(unpacker.queryResources(USB, kDevice, out), NotInitialised);
        QCOMPARE(unpacker.queryHeaders(USB, kDevice, out), NotInitialised);
        QCOMPARE(run(dir.filePath("missing.bin"), true, out).code, FileAccessFailed);
        QCOMPARE(run(dir.filePath("missing.bin"), false, out).code, FileAccessFailed);
        QCOMPARE(run(dir.path(), true, out).code, FileAccessFailed); // a folder is not a package
    }

    // Only regular files are read, whatever their name says: a FIFO would block the reader
    // until someone writes to it, a device has no end. A link to a package is fine.
    void onlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected");
        QTest::newRow("fifo") << "fifo" << int(FileAccessFailed);
        QTest::newRow("character-device") << "device" << int(FileAccessFailed);
        QTest::newRow("link-to-package") << "link" << int(OK);
    }

    void onlyRegularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        // The name ends in .bin for each kind, so nothing but the file's type can tell them apart.
        // For the device this path is replaced below.
        QString path = dir.filePath(QStringLiteral("%1-%2.bin").arg(kind).arg(++serial));
        if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (kind == QLatin1String("device"))
            path = QStringLiteral("/dev/zero");
        else
            QVERIFY(QFile::link(write(build({image(pattern(100, 1))})), path));
        for (bool full : {false, true}) {
            // Runs on a thread of its own, so that a reader stuck on the FIFO turns into a timeout
            // instead of hanging the test program. run touches no member of the test class, and
            // path is captured by value.
            auto query = std::async(std::launch::async, [this, path, full] {
                ResourceList out;
                const Query result = run(path, full, out);
                FreeResourceList(out);
                return result;
            });
            if (query.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // Let the blocked reader go before failing.
                const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                query.wait();
                ::close(writer);
                QFAIL(full ? "the full query blocked" : "the headers query blocked");
            }
            QCOMPARE(int(query.get().code), expected);
        }
    }

    // A wrong digest refuses the data but still serves version comparisons.
    void digest()
    {
        Bytes bytes = build({image(pattern(300, 1))});
        // Byte 10 of the image lies outside the version in bytes 2 and 3, and the package is not
        // signed again, so the digest is the only thing that disagrees.
        bytes[kData + 10] ^= 1;
        const QString path = write(bytes);
        ResourceList out;
        QCOMPARE(run(path, true, out).code, ChecksumFailed);
        QVERIFY(out.empty());
        const Query headers = run(path, false, out);
        QCOMPARE(headers.code, OK);
        QCOMPARE(headers.count, 1);
        // The record holds 300 bytes, but the headers mode hands out the metadata without them, so
        // data nobody has verified cannot be used by mistake.
        QVERIFY(out.front()->data == nullptr);
        QCOMPARE(out.front()->getResourceDataLength(), 0u);
        FreeResourceList(out);

        PackageWriter writer;
        writer.add(image(pattern(300, 1)));
        Bytes otherKey;
        // This package is consistent in itself but built with another 20-byte key, and it must
        // fail just like a changed byte.
        QVERIFY(writer.build(otherKey, Bytes(20, 0x42)));
        QCOMPARE(run(write(otherKey), true, out).code, ChecksumFailed);
        // Builds the package twice, once for the pointer and once for the length. Equal input
        // gives equal bytes, and both temporaries live until the call is over.
        QVERIFY(FirmwareUnpacker::binaryDataChecksum(build({image(pattern(10, 3))}).data(),
                                                     static_cast<uint32_t>(build({image(pattern(10, 3))}).size())));
    }

    void fields()
    {
        // The id is listed under PCI first, so a match needs both type and id, and the matching
        // header is the second one. Being part 2, the image may have a version that does not
        // appear in its data.
        PackageImage first = image(pattern(100, 5), 2, {{PCI, kDevice}, {USB, kDevice}});
        first.flags = 2;
        first.version = 0xDEADBEEF;
        first.targetId = 3;
        PackageImage second = image(pattern(50, 9), 1);
        second.flags = 3;
        second.withTargetSubId = true;
        second.targetSubId = 77;
        // Stands between the two wanted images to show that a record for another device is passed
        // over without ending the scan or leaving a gap in the list.
        PackageImage skipped = image(pattern(40, 2), 0, {{USB, kDevice + 1}});
        const QString path = write(build({first, skipped, second}));

        ResourceList out;
        const Query q = run(path, true, out);
        QCOMPARE(q.code, OK);
        QCOMPARE(q.count, 2);
        Resource* a = GetResourceByIndex(out, 0);
        QCOMPARE(a->version, 0xDEADBEEFu);
        QCOMPARE(a->format, static_cast<uint32_t>(FormatXmega));
        QCOMPARE(a->resource_id, uint8_t(2));
        QCOMPARE(a->target_id, uint8_t(3));
        QCOMPARE(a->address_offset, 0x2000u);
        QCOMPARE(a->device_id_type, static_cast<uint32_t>(USB));
        QCOMPARE(a->device_id, kDevice);
        QCOMPARE(a->target_sub_id, 0xFFFFFFFFu); // the matching header is 24 bytes but carries none
        QCOMPARE(a->getResourceDataLength(), 100u);
        QVERIFY(std::equal(a->getResourceData(), a->getResourceData() + 100, pattern(100, 5).begin()));
        Resource* b = GetResourceByIndex(out, 1);
        QCOMPARE(b->format, static_cast<uint32_t>(FormatXsvf)); // bit 0 wins over bit 1
        QCOMPARE(b->target_sub_id, 77u);
        // An index outside 0 to size - 1 gives null, so callers can ask without checking the range
        // first.
        QVERIFY(GetResourceByIndex(out, -1) == nullptr);
        QVERIFY(GetResourceByIndex(out, 2) == nullptr);
        FreeResourceList(out);
        QVERIFY(out.empty());
    }

    // The sub id is taken from the matching header alone. A 16-byte header has no room for one, so
    // 0xFFFFFFFF is reported even though a longer header follows.
    void shortDeviceHeaderHasNoSubId()
    {
        // First header (16 bytes) matches; the second (24 bytes) belongs to another device.
        const QString path = write(build({image(pattern(64, 1), 1, {{USB, kDevice}, {USB, 5}})}));
        ResourceList out;
        QCOMPARE(run(path, false, out).count, 1);
        QCOMPARE(out.front()->target_sub_id, 0xFFFFFFFFu);
        FreeResourceList(out);
    }

    void twoMatchingDeviceHeaders()
    {
        Bytes bytes = build({image(pattern(64, 1), 1, {{USB, kDevice}, {USB, kDevice}})});
        // The second header starts at 72 and its address field at 76. If it were used, the result
        // would show 0xABCD, or the image would be listed twice.
        put32(bytes, kDeviceHeader + 16 + 4, 0xABCD); // second header's address: must not count
        PackageWriter::sign(bytes);
        ResourceList out;
        const Query q = run(write(bytes), true, out);
        QCOMPARE(q.count, 1);
        QCOMPARE(out.front()->address_offset, 0x1000u);
        FreeResourceList(out);
    }

    // The resources use the package bytes read once: each stays sound after the reader is gone,
    // after another one of the same package was inflated, and whichever goes first.
    void resourcesShareThePackage_data()
    {
        QTest::addColumn<bool>("firstGoesFirst");
        QTest::newRow("the inflated one goes first") << true;
        QTest::newRow("the stored one goes first") << false;
    }

    void resourcesShareThePackage()
    {
        QFETCH(bool, firstGoesFirst);
        PackageImage compressed = image(pattern(5000, 3), 1);
        compressed.compress = true;
        PackageImage stored = image(pattern(300, 8), 2);
        ResourceList out;
        QCOMPARE(run(write(build({compressed, stored})), true, out).count, 2);
        Resource* a = GetResourceByIndex(out, 0);
        Resource* b = GetResourceByIndex(out, 1);
        QVERIFY(a->getResourceData() != nullptr); // inflated into a buffer of its own
        QVERIFY(std::equal(a->getResourceData(), a->getResourceData() + 5000, pattern(5000, 3).begin()));
        QCOMPARE(b->getResourceDataLength(), 300u);
        QVERIFY(std::equal(b->getResourceData(), b->getResourceData() + 300, pattern(300, 8).begin()));
        Resource* first = firstGoesFirst ? a : b;
        Resource* second = firstGoesFirst ? b : a;
        // Only the pointers are dropped. From here on the test owns both resources and deletes
        // each one once, in the order the row asks for.
        out.clear();
        delete first;
        QVERIFY(second->getResourceData() != nullptr);
        // The first byte equals the seed, 3 for the compressed image and 8 for the stored one, so
        // reading the wrong or a released buffer would be likely to show.
        QCOMPARE(second->getResourceData()[0], second == a ? pattern(1, 3)[0] : pattern(1, 8)[0]);
        delete second;
    }

    void compressedLength_data()
    {
        QTest::addColumn<int>("delta");
        QTest::newRow("exact") << 0;
        QTest::newRow("one more") << 1;
        QTest::newRow("one less") << -1;
    }

    void compressedLength()
    {
        QFETCH(int, delta);
        PackageImage compressed = image(Bytes(4096, 0x11));
        compressed.compress = true;
        Bytes bytes = build({compressed});
        // Changes only the declared length, while the compressed data still makes 4096 bytes.
        put32(bytes, kRecord + 16, static_cast<uint32_t>(4096 + delta));
        PackageWriter::sign(bytes);
        ResourceList out;
        // The query succeeds in every row, even with a wrong length, because the image is inflated
        // in full only when its data is asked for. The error then shows as null data and a length
        // of 0, which callers have to check.
        QCOMPARE(run(write(bytes), true, out).count, 1);
        Resource* r = out.front();
        for (int attempt = 0; attempt < 2; ++attempt) { // a failed inflation is tried again
            if (delta == 0) {
                QVERIFY(r->getResourceData() != nullptr);
                QCOMPARE(r->getResourceDataLength(), 4096u);
                QVERIFY(r->decompressed);
                QCOMPARE(r->getResourceData()[4095], uint8_t(0x11));
            } else {
                QVERIFY(r->getResourceData() == nullptr);
                QCOMPARE(r->getResourceDataLength(), 0u);
                QVERIFY(!r->decompressed);
            }
        }
        FreeResourceList(out);
    }

    // What the full read checks in every record before any image is handed out, whichever
    // device it is for: a damaged package is refused whole, as the digest refuses it.
    void consistency_data()
    {
        QTest::addColumn<Bytes>("package");
        QTest::addColumn<ErrorCode>("expected");
        // Takes the image by value, so a row can switch compression on without affecting later
        // rows built from the same image.
        auto row = [](const char* name, PackageImage i, ErrorCode code, bool compress = false) {
            i.compress = compress;
            QTest::newRow(name) << build({i}) << code;
        };
        PackageImage sonix = image(pattern(5000, 3));
        row("header version, stored", sonix, OK);
        row("header version, compressed", sonix, OK, true);
        // The true version is 0x1118, from bytes 17 and 24, and this makes it 0x1119. The
        // compressed row shows that the check looks at the inflated bytes, not the stored ones.
        PackageImage wrong = sonix;
        wrong.version ^= 1;
        row("other version, stored", wrong, InvalidResourceHeader);
        row("other version, compressed", wrong, InvalidResourceHeader, true);
        // The product is recognised by any of the record's device headers, not just the first.
        PackageImage elsewhere = wrong;
        elsewhere.devices = {{USB, 0x12345678}, {USB, kDevice}};
        row("other version, second device header", elsewhere, InvalidResourceHeader);
        // Only part 1 has its version compared with its data. This one would fail otherwise.
        PackageImage processor = image(pattern(5000, 3), 2);
        processor.version = 0xDEADBEEF;
        row("processor part, version not in its header", processor, OK);
        // The same mismatch passes here, since the record does not list the product the rule is
        // made for. What counts is the devices in the record, not the device the query asks about.
        PackageImage foreign = wrong;
        foreign.devices = {{USB, 0x12345678}};
        row("another product's part", foreign, OK);
        // Three bytes end before the version field is complete, so there is nothing to compare 9
        // with and the image passes.
        PackageImage tiny = image({1, 2, 3});
        tiny.version = 9;
        row("too short for the field", tiny, OK);

    }

    void consistency()
    {
        QFETCH(Bytes, package);
        QFETCH(ErrorCode, expected);
        ResourceList out;
        const Query full = run(write(package), true, out);
        QVERIFY2(full.code == expected, FirmwarePackageErrorString(full.code));
        for (Resource* resource : out)
            QVERIFY(resource->getResourceData() != nullptr);
        FreeResourceList(out);
        // The same package checked as the window checks it, for no device.
        QCOMPARE(run(write(package), true, out, 0).code, expected);
        FreeResourceList(out);
    }

    // A file is judged by its length and headers before it is read whole: neither a huge file nor
    // one whose first header is wrong is read (counted in the process's bytes read).
    void judgedBeforeReadWhole_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("validHeader");
        QTest::addColumn<ErrorCode>("expected");
        // Both its length and its header are wrong, and the expected code shows that the length is
        // judged first. Starting from qint64 keeps the product 4,000,000,000 from overflowing an
        // int.
        QTest::newRow("4 GB of zeros") << qint64(4000) * 1000 * 1000 << false << InvalidBlobLength;
        QTest::newRow("4 GB, one record") << qint64(4000) * 1000 * 1000 << true << InvalidBlobLength;
        QTest::newRow("one byte too long") << qint64(FirmwareUnpacker::kMaximumBlobLength) + 1 << true << InvalidBlobLength;
        QTest::newRow("60 MB of zeros") << qint64(60) * 1000 * 1000 << false << InvalidResourceHeader;
    }

    void judgedBeforeReadWhole()
    {
        QFETCH(qint64, length);
        QFETCH(bool, validHeader);
        QFETCH(ErrorCode, expected);
        const QString path = dir.filePath(QStringLiteral("huge%1.bin").arg(++serial));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (validHeader) {
                // One record that spans the whole file, as a real one would.
                Bytes bytes = build({image(pattern(300, 1))});
                // Keeps the 80 bytes of headers and drops the image. Both length fields are then
                // set to agree with the file, 3,999,999,968 and 3,999,999,920 for 4 GB, so that
                // only the size is left to object to. The cap stops a larger length from wrapping
                // around in 32 bits.
                bytes.resize(kData);
                put32(bytes, kRecord + 8, static_cast<uint32_t>(std::min<qint64>(length - kRecord, 0xFFFFFFFF)));
                put32(bytes, kRecord + 16, static_cast<uint32_t>(std::min<qint64>(length - kData, 0xFFFFFFFF)));
                file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
            }
            QVERIFY(file.resize(length)); // sparse: costs the disk nothing
        }
        for (bool full : {true, false}) {
            const qint64 before = bytesRead();
            ResourceList out;
            QCOMPARE(run(path, full, out).code, expected);
            QVERIFY(out.empty());
            // The limit of 1 MiB leaves room for headers and for reading the counter itself, yet
            // is far below even the 60 MB file.
            QVERIFY2(bytesRead() - before < (1 << 20), qPrintable(QString::number(bytesRead() - before)));
        }
        QFile::remove(path);
    }

    // After a full read the unpacker answers from memory: the file is no longer needed.
    void blobIsKept()
    {
        const QString path = write(build({image(pattern(300, 1))}));
        FirmwareUnpacker unpacker;
        unpacker.init(path.toStdString());
        ResourceList out;
        QCOMPARE(unpacker.queryResources(USB, kDevice, out), OK);
        QVERIFY(QFile::remove(path));
        // The headers mode also uses the kept package. The list is passed in again with its old
        // entry, and a size of 1 means the result replaces it instead of being added.
        QCOMPARE(unpacker.queryHeaders(USB, kDevice, out), OK);
        QCOMPARE(out.size(), size_t(1));
        QCOMPARE(unpacker.queryResources(USB, kDevice, out), OK);
        QCOMPARE(out.size(), size_t(1));
        // Even with the same path, init starts over, so the next query has to open the file and
        // finds it missing.
        unpacker.init(path.toStdString()); // drops the blob
        QCOMPARE(unpacker.queryResources(USB, kDevice, out), FileAccessFailed);
        QVERIFY(out.empty());
    }

    // Compares text and not addresses, so the exact spelling of each message is fixed here. The
    // last value has no name of its own and gets the fallback.
    void errorStrings()
    {
        QCOMPARE(FirmwarePackageErrorString(OK), "OK");
        QCOMPARE(FirmwarePackageErrorString(AlreadyInitialised), "Already initialised");
        QCOMPARE(FirmwarePackageErrorString(InvalidResourceHeader), "Invalid resource header field");
        QCOMPARE(FirmwarePackageErrorString(static_cast<ErrorCode>(8)), "Uknown");
    }
};

QTEST_GUILESS_MAIN(tst_FirmwareUnpacker)
#include "tst_firmwareunpacker.moc"
