#pragma once
// AddRef/Release for the platform objects: created with a count of 1, deleted at zero.

#include <atomic>
#include <cstdint>

namespace OVD::USB {

template <typename Interface>
class RefCounted : public Interface {
public:
    uint32_t AddRef() override { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<uint32_t> count{1};
};

} // namespace OVD::USB
