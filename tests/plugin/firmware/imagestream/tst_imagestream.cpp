/*
 * Checks that ImageStream delivers an image in pieces of any size exactly as it was, from stored
 * or zlib-compressed data, and refuses data that does not match its declared length. Each test
 * makes an image with pattern, compresses it with deflated if needed, and wraps it with
 * resourceOf. The stream is first asked to check the whole, then read piece by piece, and rewound
 * for another pass.
 */
#include "imagestream.h"
#include "resource.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

using namespace OVDFirmwarePackage;

namespace {

using Bytes = std::vector<uint8_t>;

// Starts from a fixed value, so equal lengths give equal bytes. Every third byte is the low byte
// of its index and the others come from the generator's top bits, which gives data that
// compresses, but not to almost nothing.
Bytes pattern(size_t length)
{
    Bytes bytes(length);
    uint32_t x = 12345;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(i % 3 ? x >> 24 : i); // part noise, part repeats
    }
    return bytes;
}

Bytes deflated(const Bytes& data)
{
    // compressBound gives the most room zlib can need. compress2 replaces size with the length
    // really used, and the buffer is cut to it, since extra bytes would count as stored data.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        qFatal("compress2 failed");
    out.resize(size);
    return out;
}

// A resource holding `bytes` (its data), declaring `declared` bytes of image.
std::unique_ptr<Resource> resourceOf(const Bytes& bytes, bool compressed, uint32_t declared)
{
    auto resource = std::make_unique<Resource>();
    auto* copy = new uint8_t[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    // This is the length of the bytes held, whereas uncompressedLength is that of the image. They
    // differ for compressed data, and damaged() sets them at odds on purpose.
    resource->setData(copy, static_cast<uint32_t>(bytes.size()));
    resource->compressed = compressed;
    resource->uncompressedLength = declared;
    return resource;
}

} // namespace

class tst_ImageStream : public QObject {
    Q_OBJECT

private slots:
    // Whatever the piece size, the pieces put together are the image, and a second pass after
    // rewinding gives the same bytes.
    void pieces_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<int>("piece");
        for (bool compressed : {true, false}) {
            const char* kind = compressed ? "compressed" : "stored";
            QTest::addRow("%s, one byte at a time", kind) << compressed << 1;
            QTest::addRow("%s, 4093-byte pieces", kind) << compressed << 4093;
            QTest::addRow("%s, 32 KiB pieces", kind) << compressed << 32768;
            QTest::addRow("%s, in one piece", kind) << compressed << 300000;
        }
    }

    void pieces()
    {
        QFETCH(bool, compressed);
        QFETCH(int, piece);
        const Bytes image = pattern(300000);
        auto resource = resourceOf(compressed ? deflated(image) : image, compressed, uint32_t(image.size()));
        ImageStream stream(*resource);
        QCOMPARE(stream.length(), uint32_t(image.size()));
        // The reading below begins at the first byte without a rewind, so check must leave the
        // stream at its start.
        QVERIFY(stream.check());
        for (int pass = 0; pass < 2; ++pass) {
            Bytes got(image.size());
            for (size_t at = 0; at < got.size(); at += size_t(piece)) {
                // The last piece is cut to what is left: 73 pieces of 4093 bytes leave 1211 of the
                // 300000.
                const auto count = uint32_t(std::min(size_t(piece), got.size() - at));
                QVERIFY(stream.read(got.data() + at, count));
            }
            QVERIFY(got == image);
            uint8_t extra = 0;
            // Asking for more than is left fails, but a rewind must still bring the stream back
            // for the second pass.
            QVERIFY(!stream.read(&extra, 1)); // nothing past the end
            QVERIFY(stream.rewind());
        }
    }

    // Images of lengths at and around the piece sizes, down to one byte, read in transfer-sized
    // pieces: exactly the image, then nothing more.
    void lengths_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<int>("length");
        for (bool compressed : {true, false}) {
            const char* kind = compressed ? "compressed" : "stored";
            // One below, at and one above the 32768-byte piece, where a stream could lose or
            // repeat a byte. 65537 is read as 32768, 32768 and 1.
            for (int length : {1, 32767, 32768, 32769, 65536, 65537, 3 * 32768})
                QTest::addRow("%s, %d bytes", kind, length) << compressed << length;
        }
    }

    void lengths()
    {
        QFETCH(bool, compressed);
        QFETCH(int, length);
        const Bytes image = pattern(size_t(length));
        auto resource = resourceOf(compressed ? deflated(image) : image, compressed, uint32_t(length));
        ImageStream stream(*resource);
        QVERIFY(stream.check());
        Bytes got(image.size());
        for (size_t at = 0; at < got.size(); at += 32768)
            QVERIFY(stream.read(got.data() + at, uint32_t(std::min<size_t>(32768, got.size() - at))));
        QVERIFY(got == image);
        QCOMPARE(stream.position(), uint32_t(length));
        uint8_t extra = 0;
        QVERIFY(!stream.read(&extra, 1));
    }

    // Data that does not make exactly the declared image fails, at the latest with the last
    // byte, and keeps failing until rewound.
    void damaged_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("declares one byte more") << 0;
        QTest::newRow("declares one byte fewer") << 1;
        QTest::newRow("compressed data cut short") << 2;
        QTest::newRow("a byte changed (check value)") << 3;
        QTest::newRow("not deflate data") << 4;
        QTest::newRow("stored, shorter than declared") << 5;
        QTest::newRow("declared beyond what deflate can make") << 6;
    }

    void damaged()
    {
        QFETCH(int, kind);
        const Bytes image = pattern(100000);
        Bytes data = kind == 5 ? image : deflated(image);
        uint32_t declared = uint32_t(image.size());
        switch (kind) {
        case 0: ++declared; break;
        case 1: --declared; break;
        // The last 4 bytes are the zlib check value, so taking 6 also removes the end of the
        // compressed data.
        case 2: data.resize(data.size() - 6); break;
        // Changes the check value alone. All image bytes still inflate correctly, so only a reader
        // that goes on to the end of the data notices.
        case 3: data[data.size() - 1] ^= 0x01; break;
        // The first byte is 0, which cannot begin a zlib stream.
        case 4: data = pattern(5000); break;
        case 5: data.pop_back(); break;
        // Deflate expands by at most about 1032 to 1, so 1100 times the stored size is out of
        // reach for any data.
        case 6: declared = uint32_t(data.size()) * 1100u; break;
        }
        auto resource = resourceOf(data, kind != 5, declared);
        ImageStream stream(*resource);
        QVERIFY(!stream.check());
        Bytes got(declared);
        // The stream may refuse at the rewind or during the read; what counts is that the full
        // image is never reported as delivered.
        QVERIFY(!stream.rewind() || !stream.read(got.data(), declared));
        uint8_t byte = 0;
        // After the failure no rewind follows, so the stream has to keep refusing. A read of no
        // bytes may pass, but then the next real byte must not.
        QVERIFY(!stream.read(&byte, 0) || !stream.read(&byte, 1));
    }
};

QTEST_GUILESS_MAIN(tst_ImageStream)
#include "tst_imagestream.moc"
