/*
 * Lets a caller loop over page number, offset and piece length until the object tests false.
 */
#pragma once
// Cuts a byte range into page-sized pieces.

#include <cstdint>

namespace OVD::USB {

// With 256-byte pages, start 300 and length 500 give page 1 offset 44 for 212 bytes, page 2 for
// 256, then page 3 for 32.
class PagedAccess {
public:
    PagedAccess(uint32_t start, uint32_t length, uint32_t pageSize);

    PagedAccess& operator++();
    explicit operator bool() const { return remaining != 0; }

    uint32_t page() const { return pageNumber; }
    uint32_t offset() const { return offsetInPage; }
    uint32_t pieceLength() const { return piece; }
    uint32_t remainingLength() const { return remaining; }

private:
    // Must stay the first member: the initializers of the others divide by it or subtract from it.
    uint32_t size;
    uint32_t pageNumber;
    uint32_t offsetInPage;
    uint32_t piece;
    uint32_t remaining;
};

} // namespace OVD::USB
