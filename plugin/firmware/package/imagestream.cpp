/*
 * Hands out a resource's image in order, copied from stored bytes or inflated by zlib straight
 * into the caller's buffer. rewind() picks the way: an inflater exists only while the data is
 * still compressed, and read() goes by its presence. A failure sticks until the next rewind(). The
 * inflater points into the resource's data, so replacing that data calls for a rewind() before
 * reading on.
 */
#include "imagestream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

namespace OVDFirmwarePackage {

struct ImageStream::Inflater {
    z_stream stream{};
    bool started = false;
    bool ended = false;
    // inflateEnd may only follow a successful inflateInit, which is what `started` records.
    ~Inflater()
    {
        if (started)
            inflateEnd(&stream);
    }
};

ImageStream::ImageStream(const Resource& resource) : resource(resource), total(resource.uncompressedLength)
{
    rewind();
}

// Defined here because unique_ptr needs the complete Inflater to delete it.
ImageStream::~ImageStream() = default;

bool ImageStream::rewind()
{
    done = 0;
    failed = false;
    inflater.reset();
    if (!resource.data) {
        failed = true;
        return false;
    }
    if (!resource.compressed || resource.decompressed) {
        // Stored: handed out not at all when it declares more bytes than it carries.
        failed = resource.dataLength < total;
        return !failed;
    }
    if (resource.declaresImpossibleLength()) {
        failed = true;
        return false;
    }
    inflater.reset(new (std::nothrow) Inflater);
    if (!inflater || inflateInit(&inflater->stream) != Z_OK) {
        inflater.reset();
        failed = true;
        return false;
    }
    inflater->started = true;
    inflater->stream.next_in = resource.data;
    inflater->stream.avail_in = resource.dataLength;
    return true;
}

bool ImageStream::inflateInto(uint8_t* out, uint32_t count)
{
    z_stream& stream = inflater->stream;
    stream.next_out = out;
    stream.avail_out = count;
    while (stream.avail_out > 0) {
        if (inflater->ended)
            return false; // the data ends before the declared length
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            inflater->ended = true;
        else if (status != Z_OK)
            return false; // damaged, or the input ran out
    }
    return true;
}

// At the declared length: the compressed data must end here, its check value sound.
bool ImageStream::endsHere()
{
    if (inflater->ended)
        return true;
    // With the output full, zlib may not yet have read the end mark and check value. One spare
    // byte lets it go on: the end reached with that byte unused means the length was exact.
    uint8_t extra = 0;
    z_stream& stream = inflater->stream;
    stream.next_out = &extra;
    stream.avail_out = 1;
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END && stream.avail_out == 1) {
        inflater->ended = true;
        return true;
    }
    return false; // more bytes than declared, damaged, or cut short
}

bool ImageStream::read(uint8_t* out, uint32_t count)
{
    // Subtracting avoids overflow, as done never exceeds total: with 90 of 100 bytes read, a
    // request for 20 fails since 20 > 10.
    if (failed || count > total - done) {
        failed = true;
        return false;
    }
    if (count == 0)
        return true;
    if (!inflater) {
        std::memcpy(out, resource.data + done, count);
    } else if (!inflateInto(out, count) || (done + count == total && !endsHere())) {
        failed = true;
        return false;
    }
    done += count;
    return true;
}

bool ImageStream::check()
{
    if (!rewind())
        return false;
    constexpr uint32_t kPiece = 64 * 1024;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPiece]);
    if (!piece)
        return false;
    while (done < total)
        if (!read(piece.get(), std::min(kPiece, total - done)))
            return false;
    // A declared length of zero never enters the loop, so the end of the data is tested here.
    if (total == 0 && inflater && !endsHere())
        return false;
    return rewind();
}

} // namespace OVDFirmwarePackage
