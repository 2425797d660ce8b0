#pragma once

#include "lang/String.h"

// The live parts of the status and about pages. The status subsystem supplies them
// (it sits above the web server, which only knows this interface); each returns a
// new text and may throw Exception, which turns the page into a 404.
class PageBuilders {
public:
    virtual ~PageBuilders() = default;

    // The configuration-error block, or "" when there is none.
    virtual String configErrorHtml() = 0;
    virtual String cdromsHtml() = 0;
    virtual String connectsHtml() = 0;
    virtual String sessionsHtml() = 0;
    virtual String storeHtml() = 0;
    virtual String statisticsHtml() = 0;
    virtual String writersHtml() = 0;
    // The rows of the clients that wait for a writer or a session slot; "" when none.
    virtual String queueHtml() { return String(); }
    // The drives' record from the job history; "" where there is none.
    virtual String driveHealthHtml() { return String(); }
    // The whole About page.
    virtual String aboutHtml() = 0;
};
