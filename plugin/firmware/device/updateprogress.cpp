#include "updateprogress.h"

#include <algorithm>

namespace OVD::Pixavon::FirmwareUpdate {

UpdateProgress::UpdateProgress(Function report) : function(std::move(report)) {}

UpdateProgress::UpdateProgress(UpdateProgress* parent, bool detached) : parent(parent), detached(detached) {}

bool UpdateProgress::reports() const
{
    const UpdateProgress* level = this;
    while (level->parent && !level->detached)
        level = level->parent;
    return !level->detached && static_cast<bool>(level->function);
}

void UpdateProgress::addStep(double weight, std::optional<UpdatePhase> phase, std::string part)
{
    if (current >= 0)
        return; // declared once, before the work starts
    steps.push_back({std::max(0.0, weight), phase, std::move(part)});
}

UpdateProgress& UpdateProgress::nextStep()
{
    if (finished || current + 1 >= static_cast<int>(steps.size())) {
        // Nothing declared for it: the child is counted nowhere, and this level is done.
        finished = true;
        current = static_cast<int>(steps.size());
        child.reset(new UpdateProgress(this, true));
        moveTo(1.0, true);
        return *child;
    }
    ++current;
    child.reset(new UpdateProgress(this, false));
    // The steps before are done, the new one has not moved yet.
    childMoved();
    return *child;
}

void UpdateProgress::setFraction(double fraction)
{
    if (!steps.empty() || finished)
        return; // a level with steps moves through them
    moveTo(fraction, false);
}

void UpdateProgress::finish()
{
    if (child)
        child->finish();
    // The last step stays the running one (its phase is still what was done last) until the
    // level above moves on; nothing more is started here.
    finished = true;
    if (!steps.empty())
        current = static_cast<int>(steps.size()) - 1;
    moveTo(1.0, true);
}

void UpdateProgress::childMoved()
{
    if (finished) {
        moveTo(1.0, true);
        return;
    }
    double total = 0.0;
    for (const Step& step : steps)
        total += step.weight;
    const bool equal = total <= 0.0;
    if (equal)
        total = static_cast<double>(steps.size());
    double done = 0.0;
    for (int i = 0; i < current && i < static_cast<int>(steps.size()); ++i)
        done += equal ? 1.0 : steps[i].weight;
    double share = 0.0;
    if (current >= 0 && current < static_cast<int>(steps.size()))
        share = (equal ? 1.0 : steps[current].weight) * (child ? child->reached : 0.0);
    moveTo(total > 0.0 ? (done + share) / total : 1.0, true);
}

void UpdateProgress::moveTo(double fraction, bool force)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const bool forward = fraction > reached;
    if (forward)
        reached = fraction;
    if (!forward && !force)
        return;
    if (detached)
        return;
    if (parent)
        parent->childMoved();
    else
        publish();
}

void UpdateProgress::publish()
{
    if (!function)
        return;
    Report report;
    report.fraction = reached;
    // The innermost running step says what is being done.
    for (const UpdateProgress* level = this; level; level = level->child.get()) {
        if (level->current < 0 || level->current >= static_cast<int>(level->steps.size()))
            break;
        const Step& step = level->steps[level->current];
        if (step.phase) {
            report.phase = step.phase;
            report.phaseFraction = level->child ? level->child->reached : 0.0;
        }
        if (!step.part.empty())
            report.part = step.part;
    }
    // Nothing has happened yet: nothing to say.
    if (!published && report.fraction <= 0.0 && !report.phase && report.part.empty())
        return;
    if (published && report.fraction == last.fraction && report.phase == last.phase && report.part == last.part &&
        report.phaseFraction == last.phaseFraction)
        return;
    published = true;
    last = report;
    function(report);
}

} // namespace OVD::Pixavon::FirmwareUpdate
