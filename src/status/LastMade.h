#pragma once

#include <utility>

#include "lang/String.h"

// The last text a page builder made, with everything it was made of. A builder
// whose text is a function of its inputs alone keeps one per thread: a view with
// the same inputs as the thread's last one takes the same text without making it
// again, and needs no lock.
template <typename Inputs>
class LastMade {
public:
    // The text made of inputs, when the last one was.
    const String* find(const Inputs& inputs) const { return known_ && inputs == inputs_ ? &text_ : nullptr; }

    // Keeps text as the one made of inputs; returns it.
    const String& keep(Inputs inputs, String text)
    {
        inputs_ = std::move(inputs);
        text_ = std::move(text);
        known_ = true;
        return text_;
    }

private:
    Inputs inputs_{};
    String text_;
    bool known_ = false;
};
