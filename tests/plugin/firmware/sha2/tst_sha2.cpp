/*
 * Checks SHA-256 first against published NIST vectors, then the remaining entry points against the
 * plain one-buffer call. The response files are read into name and value pairs in file order; the
 * vector tests walk them, remembering the latest length, message or seed until an MD line closes a
 * case. The keyed, piecewise and null-input tests compare with digest(), so they prove something
 * only while the vector tests pass. The vector files must be installed: a missing one fails the
 * test instead of skipping it.
 */
#include "sha2.h"

#include <QFile>
#include <QtTest>

#include <vector>

using OVDFirmwarePackage::Sha2;

namespace {

// The NIST CAVP response files that Debian's python3-cryptography-vectors installs.
const QString kVectorDir = QStringLiteral("/usr/lib/python3/dist-packages/cryptography_vectors/hashes/SHA2/");

// A new Sha2 for each call keeps state from leaking between digests. The result is 32 raw bytes,
// which the Monte Carlo chain feeds back in as they are; callers convert to hex only to compare
// with a file. constData() is not null even for an empty array, so "Len = 0" is hashed as a real
// empty message.
QByteArray digest(const QByteArray& message)
{
    uint8_t out[32];
    Sha2().getSha2(reinterpret_cast<const uint8_t*>(message.constData()), static_cast<size_t>(message.size()), out);
    return QByteArray(reinterpret_cast<const char*>(out), 32);
}

// "Name = value" lines of a response file, CRLF or LF, comments and sections dropped.
QList<QPair<QByteArray, QByteArray>> readRsp(const QString& name, QString* error)
{
    // A list, not a map: the same names come back for each case, and a value belongs to the fields
    // just before it.
    QList<QPair<QByteArray, QByteArray>> fields;
    QFile file(kVectorDir + name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1 (package python3-cryptography-vectors)").arg(file.fileName());
        return fields;
    }
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('['))
            continue;
        const int eq = line.indexOf('=');
        // Drops lines without "=" (indexOf gives -1) and lines with nothing before it (0).
        if (eq > 0)
            fields.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return fields;
}

} // namespace

class tst_Sha2 : public QObject {
    Q_OBJECT

private slots:
    void messages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("short messages") << QStringLiteral("SHA256ShortMsg.rsp");
        QTest::newRow("long messages") << QStringLiteral("SHA256LongMsg.rsp");
    }

    void messages()
    {
        QFETCH(QString, file);
        QString error;
        const auto fields = readRsp(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        int checked = 0;
        int length = -1;
        QByteArray message;
        for (const auto& field : fields) {
            if (field.first == "Len") {
                // Len counts bits and Msg is cut to Len / 8 bytes, so Len = 24 keeps 3 bytes. This
                // relies on Len coming before its Msg.
                length = field.second.toInt();
            } else if (field.first == "Msg") {
                // "Len = 0" comes with "Msg = 00": the length, not the text, decides.
                message = QByteArray::fromHex(field.second).left(length / 8);
            } else if (field.first == "MD") {
                // toHex() writes lower-case digits, so the file's digests must be lower case to
                // match.
                const QByteArray got = digest(message).toHex();
                QVERIFY2(got == field.second, qPrintable(QStringLiteral("Len = %1: %2").arg(length).arg(QString(got))));
                ++checked;
            }
        }
        // Without a minimum, a file that parsed to no MD lines would pass with nothing checked.
        QVERIFY2(checked >= 64, "fewer vectors than the file holds");
    }

    // Runs the chained NIST test: each MD line is the result of 1000 further hashes, and that
    // result seeds the next line. With 100 lines this makes 100,000 digests, and one wrong digest
    // spoils all that follow, so the first COUNT reported is where the chain broke.
    void monteCarlo()
    {
        QString error;
        const auto fields = readRsp(QStringLiteral("SHA256Monte.rsp"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QByteArray seed;
        int count = -1;
        int checked = 0;
        for (const auto& field : fields) {
            if (field.first == "Seed") {
                seed = QByteArray::fromHex(field.second);
            } else if (field.first == "COUNT") {
                count = field.second.toInt();
            } else if (field.first == "MD") {
                QByteArray md[3] = {seed, seed, seed};
                // Rounds 3 to 1002 are 1000 hashes. Each takes the last three digests, 96 bytes
                // with a 32-byte seed, and the window then moves on by one.
                for (int i = 3; i < 1003; ++i) {
                    const QByteArray next = digest(md[0] + md[1] + md[2]);
                    md[0] = md[1];
                    md[1] = md[2];
                    md[2] = next;
                }
                seed = md[2];
                QVERIFY2(seed.toHex() == field.second, qPrintable(QStringLiteral("COUNT = %1").arg(count)));
                ++checked;
            }
        }
        QCOMPARE(checked, 100);
    }

    // The prefix-keyed form is one hash over key then data, and pieces fed one by one give the
    // same digest as one buffer, wherever the block boundaries fall.
    void keyedAndIncremental()
    {
        QByteArray key(20, '\x5A');
        QByteArray data;
        // 31 is odd, so the low byte runs through all 256 values before repeating. Neighbouring
        // 64-byte blocks therefore differ, and a swapped or repeated block would change the
        // digest.
        for (int i = 0; i < 1000; ++i)
            data.append(static_cast<char>(i * 31));
        uint8_t keyed[32];
        Sha2 sha;
        sha.getSha2(reinterpret_cast<const uint8_t*>(key.constData()), 20,
                    reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()), keyed);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(keyed), 32), digest(key + data));

        // Pieces below, at and above the 64-byte block, and one spanning several blocks. The last
        // piece is shorter: a step of 64 gives 15 full pieces and one of 40.
        for (int step : {1, 55, 63, 64, 65, 333}) {
            // The object still holds the previous digest's state, so update() must not be called
            // again before a reset.
            sha.reset();
            for (int at = 0; at < data.size(); at += step)
                sha.update(reinterpret_cast<const uint8_t*>(data.constData()) + at,
                           static_cast<size_t>(qMin(step, data.size() - at)));
            uint8_t out[32];
            sha.finish(out);
            QVERIFY2(QByteArray(reinterpret_cast<char*>(out), 32) == digest(data), qPrintable(QString::number(step)));
        }

        // Null or empty parts contribute nothing; the keyed digest is still produced.
        uint8_t out[32];
        // No reset() after the last finish(): getSha2() has to start afresh by itself.
        sha.getSha2(nullptr, 0, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()), out);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 32), digest(data));
        sha.getSha2(nullptr, 0, nullptr, 0, out);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 32), digest(QByteArray()));
    }

    // A null pointer with a non-zero length writes no digest at all, and the caller's buffer keeps
    // its old contents. The 0xAB fill makes a write visible.
    void nullDataLeavesOutput()
    {
        uint8_t out[32];
        std::fill(out, out + 32, 0xAB);
        Sha2().getSha2(nullptr, 10, out);
        QVERIFY(std::all_of(out, out + 32, [](uint8_t b) { return b == 0xAB; }));
    }
};

QTEST_GUILESS_MAIN(tst_Sha2)
#include "tst_sha2.moc"
