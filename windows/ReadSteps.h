#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Steps run one after the other, each begun once the one before has ended: a step starts its
// request and calls `next` with whether it succeeded. A step whose request is dropped never
// calls `next`, and the steps after it never run.
namespace readsteps {

using Next = std::function<void(bool ok)>;
using Step = std::function<void(Next next)>;

// Runs the steps in order; with `stop_at_failure` the first failed one ends the run. `done`
// gets whether every step that ran succeeded.
inline void run(std::vector<Step> steps, bool stop_at_failure, Next done) {
    struct Run {
        std::vector<Step> steps;
        size_t next = 0;
        bool all_ok = true;
        bool stop_at_failure = false;
        Next done;
    };
    auto state = std::make_shared<Run>();
    state->steps = std::move(steps);
    state->stop_at_failure = stop_at_failure;
    state->done = std::move(done);
    auto advance = std::make_shared<Next>();
    // The shared step function holds the run; each `next` holds the step function.
    *advance = [state, weak = std::weak_ptr<Next>(advance)](bool ok) {
        state->all_ok &= ok;
        if ((!ok && state->stop_at_failure) || state->next == state->steps.size()) {
            if (state->done) {
                state->done(state->all_ok);
            }
            return;
        }
        const Step& step = state->steps[state->next++];
        if (const auto self = weak.lock()) {
            step([self](bool step_ok) { (*self)(step_ok); });
        }
    };
    (*advance)(true);
}

}  // namespace readsteps
