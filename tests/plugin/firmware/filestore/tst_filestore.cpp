#include "filestore.h"
#include "packagewriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace OVD::Pixavon::FirmwareUpdate;
using namespace OVDFirmwarePackage;
using OVD::Pixavon::PackageTool::PackageImage;
using OVD::Pixavon::PackageTool::PackageWriter;

namespace {

constexpr uint32_t kDevice = 0x2A7C5EE6;

// A package with one image for `device`, whose version tells the files apart.
void writePackage(const QString& path, uint32_t version, uint32_t device = kDevice)
{
    PackageImage image;
    image.data.assign(64, uint8_t(version));
    image.data[2] = uint8_t(version >> 8); // part 1 keeps its version in bytes 2 and 3
    image.data[3] = uint8_t(version);
    image.version = version;
    image.resourceId = 1;
    image.devices = {{USB, device}};
    PackageWriter writer;
    writer.add(image);
    std::string error;
    if (!writer.writeFile(path.toStdString(), &error))
        qFatal("%s", error.c_str());
}

} // namespace

class tst_FileStore : public QObject {
    Q_OBJECT

    // Version of the single resource the store finds, or 0 for an empty answer.
    static uint32_t answer(const QStringList& paths, bool withData)
    {
        std::vector<std::string> list;
        for (const QString& p : paths)
            list.push_back(p.toStdString());
        FileStore store;
        store.setPaths(list);
        ResourceList out;
        out.push_back(new Resource); // whatever the caller had is replaced
        store.getResources(out, USB, kDevice, withData);
        const uint32_t version = out.size() == 1 ? out.front()->version : 0;
        const bool dataAsAsked = out.empty() || (out.front()->data != nullptr) == withData;
        const size_t count = out.size();
        FreeResourceList(out);
        if (count > 1 || !dataAsAsked)
            return 0xFFFFFFFF;
        return version;
    }

private slots:
    // The deciding package read in full: a present but damaged file is told from a missing
    // one, with the reader's error text, reported once on standard error; a fixed file is
    // seen at the next look.
    void checkPackage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("no package") << "none" << int(FileStore::PackageCheck::NoPackage) << QString();
        QTest::newRow("good") << "good" << int(FileStore::PackageCheck::Good) << QString();
        // Its last record now ends past the file: refused by the headers, before the digest.
        QTest::newRow("truncated") << "truncated" << int(FileStore::PackageCheck::Damaged)
                                   << "Invalid resource header field";
        QTest::newRow("wrong digest") << "digest" << int(FileStore::PackageCheck::Damaged)
                                      << "Binary blob checksum failed";
        QTest::newRow("too short") << "short" << int(FileStore::PackageCheck::Damaged) << "Invalid binary blob length";
    }

    void checkPackage()
    {
        QFETCH(QString, damage);
        QFETCH(int, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("firmware.bin"));
        if (damage != QLatin1String("none"))
            writePackage(path, 7);
        QFile file(path);
        if (damage == QLatin1String("truncated")) {
            QVERIFY(file.resize(file.size() - 10));
        } else if (damage == QLatin1String("digest")) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(3);
            file.write("\x5A", 1);
            file.close();
        } else if (damage == QLatin1String("short")) {
            QVERIFY(file.resize(40));
        }
        FileStore store;
        store.setPaths({dir.path().toStdString()});
        const FileStore::PackageCheck check = store.checkPackage();
        QCOMPARE(int(check.kind), kind);
        QCOMPARE(QString::fromStdString(check.error), error);
        if (kind == int(FileStore::PackageCheck::NoPackage))
            return;
        QCOMPARE(QString::fromStdString(check.path), path);
        // Asked again for the same file: the same answer, without reading it again.
        QCOMPARE(int(store.checkPackage().kind), kind);
        // Replaced by a good one: seen at once.
        QVERIFY(QFile::remove(path));
        writePackage(path, 8);
        QFile replaced(path);
        QVERIFY(replaced.open(QIODevice::ReadWrite));
        QVERIFY(replaced.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        replaced.close();
        QCOMPARE(int(store.checkPackage().kind), int(FileStore::PackageCheck::Good));
    }

    void folders_data()
    {
        QTest::addColumn<QStringList>("files"); // name=version; version 0 marks another device
        QTest::addColumn<uint>("expected");
        QTest::newRow("empty folder") << QStringList() << 0u;
        QTest::newRow("one package") << QStringList{"a.bin=5"} << 5u;
        QTest::newRow("last file decides, even when empty") << QStringList{"a.bin=5", "b.bin=0"} << 0u;
        QTest::newRow("b.bin after a.bin") << QStringList{"a.bin=5", "b.bin=6"} << 6u;
        QTest::newRow("byte order: upper case first") << QStringList{"a.bin=5", "B.bin=6"} << 5u;
        QTest::newRow("prefix sorts first") << QStringList{"a.bin=5", "a.bin.bin=6"} << 6u;
        QTest::newRow("upper-case extension ignored") << QStringList{"a.bin=5", "x.BIN=6"} << 5u;
        QTest::newRow("other extension ignored") << QStringList{"a.bin=5", "x.bin.txt=6"} << 5u;
        QTest::newRow("folder named y.bin ignored") << QStringList{"a.bin=5", "y.bin/"} << 5u;
        QTest::newRow("link to a package followed") << QStringList{"a.bin=5", "z.bin->a.bin"} << 5u;
        QTest::newRow("dangling link ignored") << QStringList{"a.bin=5", "z.bin->gone"} << 5u;
        QTest::newRow("damaged last package") << QStringList{"a.bin=5", "b.bin=junk"} << 0u;
    }

    void folders()
    {
        QFETCH(QStringList, files);
        QFETCH(uint, expected);
        QTemporaryDir dir;
        for (const QString& entry : files) {
            if (entry.endsWith('/')) {
                QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
            } else if (entry.contains("->")) {
                const QStringList parts = entry.split("->");
                QVERIFY(QFile::link(dir.filePath(parts[1]), dir.filePath(parts[0])));
            } else {
                const QStringList parts = entry.split('=');
                if (parts[1] == "junk") {
                    QFile junk(dir.filePath(parts[0]));
                    QVERIFY(junk.open(QIODevice::WriteOnly));
                    junk.write(QByteArray(200, 'j'));
                } else {
                    const uint version = parts[1].toUInt();
                    writePackage(dir.filePath(parts[0]), version ? version : 9, version ? kDevice : kDevice + 1);
                }
            }
        }
        // Junk fails the digest in full mode but is parsed (and refused) in headers-only mode too.
        QCOMPARE(answer({dir.path()}, true), uint32_t(expected));
        QCOMPARE(answer({dir.path()}, false), uint32_t(expected));
    }

    void paths()
    {
        QTemporaryDir dir;
        writePackage(dir.filePath("direct.pkg"), 7);
        writePackage(dir.filePath("a.bin"), 5);
        // A path naming a file reads it whatever its extension; the list order decides.
        QCOMPARE(answer({dir.filePath("direct.pkg")}, true), 7u);
        QCOMPARE(answer({dir.path(), dir.filePath("direct.pkg")}, true), 7u);
        QCOMPARE(answer({dir.filePath("direct.pkg"), dir.path()}, true), 5u);
        QCOMPARE(answer({dir.filePath("missing"), dir.path()}, true), 5u);
        QCOMPARE(answer({dir.path(), dir.filePath("missing")}, true), 5u);
        QCOMPARE(answer({}, true), 0u);
    }

    void placeholder()
    {
        const QString exeFolder = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        QCOMPARE(QString::fromStdString(FileStore::executableFolder()), exeFolder);
        FileStore store;
        store.setPaths({"%path%/../Resources", "%path%/x/%path%", "/plain"});
        QCOMPARE(store.paths().size(), size_t(3));
        QCOMPARE(QString::fromStdString(store.paths()[0]), exeFolder + "/../Resources");
        QCOMPARE(QString::fromStdString(store.paths()[1]), exeFolder + "/x/%path%");
        QCOMPARE(QString::fromStdString(store.paths()[2]), QStringLiteral("/plain"));
    }

    // Nothing is cached: a package added or removed between calls is seen at once.
    void rescans()
    {
        QTemporaryDir dir;
        QCOMPARE(answer({dir.path()}, false), 0u);
        writePackage(dir.filePath("a.bin"), 3);
        QCOMPARE(answer({dir.path()}, false), 3u);
        QVERIFY(QFile::remove(dir.filePath("a.bin")));
        QCOMPARE(answer({dir.path()}, false), 0u);
    }
};

QTEST_GUILESS_MAIN(tst_FileStore)
#include "tst_filestore.moc"
