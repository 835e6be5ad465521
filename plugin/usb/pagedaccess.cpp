/*
 * Walks a byte range page by page: the constructor sizes the first piece and each increment steps
 * to the next page.
 */
#include "pagedaccess.h"

#include <algorithm>

namespace OVD::USB {

// A page size of 0 counts as 1, which keeps the divisions valid; a length of 0 gives an iterator
// that is already finished.
PagedAccess::PagedAccess(uint32_t start, uint32_t length, uint32_t pageSize)
    : size(pageSize ? pageSize : 1),
      pageNumber(start / size),
      offsetInPage(start % size),
      piece(std::min(size - offsetInPage, length)),
      remaining(length)
{
}

PagedAccess& PagedAccess::operator++()
{
    remaining -= piece;
    ++pageNumber;
    offsetInPage = 0;
    // Later pieces start at offset 0, so only the last one can be shorter than a page.
    piece = std::min(remaining, size);
    return *this;
}

} // namespace OVD::USB
