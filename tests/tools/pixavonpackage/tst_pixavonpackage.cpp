/*
 * Runs the command-line packaging tools as child processes and checks their exit codes and printed
 * text. Setup builds one two-record package with the tool's own create command, and the later
 * tests read that file or write altered copies under new names in the same temporary directory.
 * Damage is tested in two ways: a flipped bit that leaves the stored digest stale, and an edited
 * field followed by re-signing, so that the checks behind the digest are reached. The last test
 * does the same kind of check on a package made by a separate generator tool.
 */
#include "firmwareunpacker.h"
#include "packagewriter.h"

#include <zlib.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The -1 default stands for a run with no normal exit. None of the tests expects that value, so
// such a run fails its exit code check.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the child ends. A tool that can't be started, crashes or runs past 60 seconds comes
// back as the default Run, with both output strings empty.
Run tool(const QString& name, const QStringList& arguments)
{
    QProcess process;
    // PIXAVON_TOOLS_BIN must name the directory of the built tools. The arguments go as a list
    // without a shell, so paths with spaces need no quoting.
    process.start(qEnvironmentVariable("PIXAVON_TOOLS_BIN") + "/" + name, arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Run package(const QStringList& arguments) { return tool("pixavon-package", arguments); }

QString describe(const Run& run)
{
    // The two output strings go into a single arg call so that a "%3" inside the tool's stdout
    // isn't taken for a placeholder.
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(run.exitCode).arg(run.out, run.err);
}

} // namespace

class tst_PixavonPackage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Set once in initTestCase. Tests must leave the file at made unchanged, since the others
    // compare against its contents.
    QString imageA, imageB, made;

    // Part 1's image: its header version (bytes 2 and 3) is 0x106, as its record says.
    static QByteArray sonixImage()
    {
        QByteArray bytes(5000, 'A');
        bytes[2] = 0x01;
        bytes[3] = 0x06;
        return bytes;
    }

    // QVERIFY returns from the enclosing function on failure, so this helper has to return void.
    // The file is closed when it goes out of scope, before any tool opens it.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    // QtTest calls this before the other slots and skips them if it fails, so they can rely on
    // made being present.
    void initTestCase()
    {
        imageA = dir.filePath("a.img");
        imageB = dir.filePath("b.img");
        writeFile(imageA, sonixImage());
        writeFile(imageB, QByteArray("processor image"));
        made = dir.filePath("made.bin");
        // Options after an --image belong to that image until the next one. The first record is
        // compressed and leaves out the target sub-id. The second is stored uncompressed and lists
        // the pci device before the usb one, an order that inspectDump and verifyStructure depend
        // on.
        const Run run = package({"create", "-o", made,
                                 "--image", imageA, "--resource-id", "1", "--target-id", "0", "--address", "0",
                                 "--version", "0x106", "--compress", "--device", "usb:0x2A7C5EE6",
                                 "--image", imageB, "--resource-id", "2", "--target-id", "3", "--address", "0x01100000",
                                 "--version", "4000000000", "--format", "xmega", "--target-sub-id", "7",
                                 "--device", "pci:5", "--device", "usb:0x2A7C5EE6"});
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    }

    void help()
    {
        const Run run = package({"--help"});
        QCOMPARE(run.exitCode, 0);
        for (const char* word : {"create", "inspect", "verify", "--compress", "--headers-only"})
            QVERIFY2(run.out.contains(word), word);
    }

    void inspectDump()
    {
        // Numbers are printed in decimal whatever their input form: 0x106 becomes 262 and
        // 0x01100000 becomes 17825792. Version 4000000000 is above the signed 32-bit maximum of
        // 2147483647, so it would show up wrong if handled as signed. The sub-id that was not
        // given prints as -1.
        const QString expected = QStringLiteral(
            "[Resource 1]\nversion = 262\nformat = BINARY\nHash = %1\n- device_id_type = USB\n"
            "- device_id = 0x2A7C5EE6\n- resource_id = 1\n- target_id = 0\n- target_sub_id = -1\n"
            "- address_offset = 0\n\n"
            "[Resource 2]\nversion = 4000000000\nformat = XMEGA\nHash = %2\n- device_id_type = USB\n"
            "- device_id = 0x2A7C5EE6\n- resource_id = 2\n- target_id = 3\n- target_sub_id = 7\n"
            "- address_offset = 17825792\n\n");
        // Hash carries the image's CRC-32.
        auto crc = [](const QByteArray& data) {
            const uLong value = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
            // Pads to eight digits, so a checksum with leading zeros still matches the dump.
            return QStringLiteral("%1").arg(uint(value), 8, 16, QChar('0')).toUpper();
        };
        // The expected hash of the first record is taken over the original 5000 bytes, not over
        // their compressed form.
        const QString full = expected.arg(crc(sonixImage()), crc(QByteArray("processor image")));
        // Both modes must print the same text, so --headers-only may not drop or change a field,
        // the hash included.
        for (const QStringList& mode : {QStringList{}, QStringList{"--headers-only"}}) {
            const Run run = package(QStringList{"inspect"} + mode + QStringList{"--device", "usb:0x2A7C5EE6", made});
            QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
            QCOMPARE(run.out, full);
        }
        // A device that matches no record is not an error: the exit code stays 0 and the output is
        // just "Empty".
        const Run none = package({"inspect", "--device", "usb:1", made});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.out, QStringLiteral("Empty\n"));
        const Run pci = package({"inspect", "--headers-only", "--device", "pci:5", made});
        // The number in the heading counts the records shown, not the resource id. Only the
        // package's second record lists pci:5, so it appears as Resource 1.
        QVERIFY2(pci.out.startsWith("[Resource 1]\nversion = 4000000000"), qPrintable(pci.out));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("bytes"); // empty: use the made package with `flip` applied
        // 0 or more is the offset of the byte whose lowest bit is inverted, and -1 changes
        // nothing. -2 writes bytes as given even if empty, and -3 points the tool at a file that
        // is never created.
        QTest::addColumn<int>("flip");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        QTest::newRow("verify ok") << "verify" << QByteArray() << -1 << 0 << "OK, 2 record(s)";
        QTest::newRow("verify digest") << "verify" << QByteArray() << 100 << 5 << "Binary blob checksum failed";
        QTest::newRow("inspect digest") << "inspect" << QByteArray() << 100 << 5 << "Binary blob checksum failed";
        QTest::newRow("verify short") << "verify" << QByteArray(60, 'x') << -1 << 4 << "Invalid binary blob length";
        QTest::newRow("inspect short") << "inspect" << QByteArray(60, 'x') << -1 << 4 << "Invalid binary blob length";
        QTest::newRow("verify empty") << "verify" << QByteArray("") << -2 << 3 << "File access failed";
        QTest::newRow("inspect missing") << "inspect" << QByteArray("") << -3 << 3 << "File access failed";
    }

    void failures()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, bytes);
        QFETCH(int, flip);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        // Gives each row its own file, so "verify ok" uses case-verify-ok.bin.
        QString path = dir.filePath(QStringLiteral("case-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-'));
        if (flip == -3) {
            path = dir.filePath("missing.bin");
        } else if (bytes.isEmpty() && flip != -2) {
            QFile source(made);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QByteArray content = source.readAll();
            if (flip >= 0)
                content[flip] = char(content[flip] ^ 1);
            writeFile(path, content);
        } else {
            writeFile(path, bytes);
        }
        QStringList arguments{command};
        if (command == "inspect")
            arguments << "--device" << "usb:0x2A7C5EE6";
        const Run run = package(arguments << path);
        QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
        // Searches both streams together, so a row needn't say which of them carries its message.
        QVERIFY2((run.out + run.err).contains(text), qPrintable(describe(run)));
    }

    // verify checks what inspect cannot see for one device: every device header and whether
    // each compressed image inflates to its declared length.
    void verifyStructure_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("verifyCode");
        QTest::newRow("inflated length off by one") << 0 << 7;
        QTest::newRow("device header after the match") << 1 << 6;
    }

    // Makes one edit, re-signs the package, then expects verify to fail with the row's code while
    // inspect still succeeds for the chosen device.
    void verifyStructure()
    {
        QFETCH(int, change);
        QFETCH(int, verifyCode);
        QFile source(made);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray original = source.readAll();
        std::vector<uint8_t> bytes(original.begin(), original.end());
        // The first record starts at offset 32 and has its big-endian length at byte 8. That
        // length counts from the start of the record, so adding it to 32 gives the start of the
        // second one.
        const uint32_t firstLength = OVDFirmwarePackage::FirmwareUnpacker::GetBigendianUint32(&bytes[32 + 8]);
        const size_t second = 32 + firstLength;
        QString device;
        if (change == 0) {
            bytes[32 + 19] = uint8_t(bytes[32 + 19] + 1); // first record, compressed
            device = "usb:0x2A7C5EE6";
        } else {
            // Skips the 24 bytes before the record's first device header and the 20 bytes of that
            // header, then changes byte 11 of the next one. Swapping the --device order in
            // initTestCase would make this hit the pci header instead.
            bytes[second + 24 + 20 + 11] = 9; // the usb header behind the matching pci header
            device = "pci:5";
        }
        // Must come after the edit. With a stale digest verify would stop at the checksum failure,
        // exit code 5, and never reach the codes expected here.
        OVD::Pixavon::PackageTool::PackageWriter::sign(bytes);
        const QString path = dir.filePath(QStringLiteral("structure-%1.bin").arg(change));
        writeFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
        const Run verify = package({"verify", path});
        QVERIFY2(verify.exitCode == verifyCode, qPrintable(describe(verify)));
        const Run inspect = package({"inspect", "--device", device, path});
        QVERIFY2(inspect.exitCode == 0, qPrintable(describe(inspect)));
    }

    void usage()
    {
        // Command lines that must be refused with exit code 64: no command, an unknown one, create
        // without an image, inspect without a device, and create with a version but no image
        // before it.
        for (const QStringList& arguments : {QStringList{}, QStringList{"frobnicate"}, QStringList{"create", "-o", "x"},
                                              QStringList{"inspect", made}, QStringList{"create", "--version", "1"}}) {
            const Run run = package(arguments);
            QVERIFY2(run.exitCode == 64, qPrintable(arguments.join(' ') + ": " + describe(run)));
        }
    }

    // The generator's package is what the demo bundle carries: it verifies and holds the
    // Sonix image (part 1) and the processor image (part 2) of release 1.2.
    void demoPackage()
    {
        const QString demo = dir.filePath("demo.bin");
        // This local result hides the member made, so the shared package isn't used in this test.
        const Run made = tool("pixavon-demofirmware", {"package", "-o", demo});
        QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
        const Run verify = package({"verify", demo});
        QVERIFY2(verify.exitCode == 0, qPrintable(describe(verify)));
        const Run inspect = package({"inspect", "--device", "usb:0x2A7C5EE6", demo});
        // The u suffix keeps the constant unsigned, and arg prints it in decimal, so the text
        // searched for is "version = 1780257765".
        QVERIFY2(inspect.out.contains("version = 262\n") && inspect.out.contains("- resource_id = 2\n") &&
                     inspect.out.contains(QStringLiteral("version = %1\n").arg(0x6A1C93E5u)),
                 qPrintable(inspect.out));
    }
};

QTEST_GUILESS_MAIN(tst_PixavonPackage)
#include "tst_pixavonpackage.moc"
