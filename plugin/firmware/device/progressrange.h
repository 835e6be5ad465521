#pragma once
// A share of a progress range, like a weighted step of a larger job: a range owns the part
// [start, start + width] of what its report function takes, and a step owns a part of its
// parent's range in turn. Fractions are 0 to 1 within each range; a range does not clamp.

#include <functional>
#include <memory>
#include <utility>

namespace OVD::Pixavon::FirmwareUpdate {

class ProgressRange {
public:
    using Function = std::function<void(double)>;

    // Reports nowhere.
    ProgressRange() = default;
    // The whole of the function's range, 0 to 1; an empty function reports nowhere.
    explicit ProgressRange(Function report)
        : function(report ? std::make_shared<const Function>(std::move(report)) : nullptr)
    {
    }

    // The step that owns [offset, offset + share] of this range, both as fractions of it.
    ProgressRange step(double offset, double share) const
    {
        ProgressRange part(*this);
        part.start = start + width * offset;
        part.width = width * share;
        return part;
    }

    bool reports() const { return static_cast<bool>(function); }
    // A fraction of this range as a fraction of the function's.
    double map(double fraction) const { return start + width * fraction; }
    void report(double fraction) const
    {
        if (function)
            (*function)(map(fraction));
    }

private:
    std::shared_ptr<const Function> function;
    double start = 0.0;
    double width = 1.0;
};

} // namespace OVD::Pixavon::FirmwareUpdate
