#pragma once

#include "lang/String.h"

// What a drive tool said about its own failure, for the reply when the engine has
// no better explanation.
namespace ToolMessage {

// "<tool> ended by signal <n>" for a run result that stands for a signal (1000 + n,
// see Process::getResult); empty otherwise.
String signalText(const char* tool, int result);

// The first line in which cdrecord (wodim) names its own error: "wodim: ..." or
// "cdrecord: ...", without its notices, warnings, statistics and the advice that
// follows an error.
class FirstError {
public:
    void examine(const char* line);
    // The line as the tool printed it; empty when there was none.
    const String& text() const { return text_; }

private:
    String text_;
};

}  // namespace ToolMessage
