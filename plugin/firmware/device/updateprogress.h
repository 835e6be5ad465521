#pragma once
// An update's progress as one object handed down the levels of the work. Each level declares
// its steps once, with their weights and, where the step is one the user knows by name, its
// phase (erase, write, verify, stamp) and the part it works on; then it starts them in order
// and hands each step's child to the level below. A level reports a fraction of its own work
// only: where that lies in the whole follows from the weights above it.
//
// What the whole reports never steps back: a level's fraction is kept at the highest it has
// reached, a step's child only moves within that step, and a started step ends the one before.
// Used on one thread (the one that does the work); the report function is called there.

#include "updatephase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OVD::Pixavon::FirmwareUpdate {

class UpdateProgress {
public:
    struct Report {
        double fraction = 0.0;            // of the whole, 0 to 1
        std::optional<UpdatePhase> phase; // of the innermost running step that has one
        std::string part;                 // of the innermost running step that names one
        double phaseFraction = 0.0;       // how far that phase's step is, 0 to 1
    };
    using Function = std::function<void(const Report&)>;

    // Reports nowhere.
    UpdateProgress() = default;
    // The whole: every change of the fraction, phase or part goes to `report`.
    explicit UpdateProgress(Function report);
    UpdateProgress(const UpdateProgress&) = delete;
    UpdateProgress& operator=(const UpdateProgress&) = delete;

    // Declares this level's next step; all steps before the first is started. A weight of
    // zero takes no share (unless every step weighs nothing: then they share equally).
    void addStep(double weight, std::optional<UpdatePhase> phase = std::nullopt, std::string part = std::string());
    // Ends the running step (if any) and starts the next; its child is this level's part of the
    // work from now on. Beyond the last declared step the child reports nowhere.
    UpdateProgress& nextStep();
    // A level without steps: how far its own work is.
    void setFraction(double fraction);
    // This level's work is done (its last step too).
    void finish();

    double fraction() const { return reached; }
    bool reports() const;

private:
    struct Step {
        double weight;
        std::optional<UpdatePhase> phase;
        std::string part;
    };
    UpdateProgress(UpdateProgress* parent, bool detached);
    void childMoved();
    void moveTo(double fraction, bool force);
    void publish();

    UpdateProgress* parent = nullptr;
    bool detached = false;
    Function function;
    std::vector<Step> steps;
    int current = -1;
    std::unique_ptr<UpdateProgress> child;
    double reached = 0.0;
    bool finished = false;
    Report last;
    bool published = false;
};

} // namespace OVD::Pixavon::FirmwareUpdate
