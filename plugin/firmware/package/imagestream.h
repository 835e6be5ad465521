#pragma once
// A resource's image read from its start a piece at a time, inflated as it goes when the
// resource is compressed: the image is never whole in memory, whatever its size.

#include "resource.h"

#include <cstdint>
#include <memory>

namespace OVDFirmwarePackage {

class ImageStream {
public:
    // The resource (its compressed or stored bytes) must outlive the stream.
    explicit ImageStream(const Resource& resource);
    ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    // The image's length as the resource declares it.
    uint32_t length() const { return total; }
    uint32_t position() const { return done; }

    // Fills `count` bytes at `out` with the image's next bytes. False, from then on, when fewer
    // are left, or the data is damaged or does not hold exactly `length()` bytes (the last check
    // comes with the image's last byte, so a whole read says the image is sound).
    bool read(uint8_t* out, uint32_t count);
    // Reads the whole image, keeping nothing: the check an image passes before it is used.
    bool check();
    // Back to the image's start (and out of a failed state).
    bool rewind();

private:
    bool inflateInto(uint8_t* out, uint32_t count);
    bool endsHere();

    const Resource& resource;
    uint32_t total;
    uint32_t done = 0;
    bool failed = false;
    struct Inflater;
    std::unique_ptr<Inflater> inflater;
};

} // namespace OVDFirmwarePackage
