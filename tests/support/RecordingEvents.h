#pragma once

// An event sink for engine jobs in tests: it records every event, renders them as
// the lines the writer-protocol front would send, and cancels the job when told.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "burn/JobEvents.h"

class RecordingEvents : public JobEvents {
public:
    // As the protocol front: tool lines only when the client asked for them.
    bool showCdrecord = false;
    bool showMkisofs = false;

    // Called for every event on the job's thread, after it is recorded: what a user
    // does on a message (puts a disc in) goes here.
    std::function<void(const JobEvent&)> onEvent;

    void event(const JobEvent& event) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        if (onEvent)
            onEvent(event);
    }

    // Waits up to timeoutMs for cancel(); what it saw stays (a later call says true again).
    bool cancelRequested(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++cancelChecks_;
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return cancelled_; });
    }

    void cancel()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

    std::vector<JobEvent> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<JobEventKind> kinds() const
    {
        std::vector<JobEventKind> found;
        for (const JobEvent& event : events())
            found.push_back(event.kind);
        return found;
    }
    // The events of one kind.
    std::vector<JobEvent> ofKind(JobEventKind kind) const
    {
        std::vector<JobEvent> found;
        for (const JobEvent& event : events())
            if (event.kind == kind)
                found.push_back(event);
        return found;
    }
    int cancelChecks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelChecks_;
    }

    // "TAG text" for every event the protocol front would send: tool lines as shown,
    // nothing after the reply "OK burning offline".
    std::vector<std::string> lines() const { return render(0); }
    // The lines of the events since the previous take.
    std::vector<std::string> take()
    {
        std::size_t from = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            from = taken_;
            taken_ = events_.size();
        }
        return render(from);
    }

private:
    std::vector<std::string> render(std::size_t from) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> lines;
        bool quiet = false;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            const JobEvent& event = events_[i];
            const std::string tag = event.tag.str();
            const bool shown = !quiet && !tag.empty() && (tag != "CDRECORD" || showCdrecord)
                               && (tag != "MKISOFS" || showMkisofs);
            if (shown && i >= from)
                lines.push_back(tag + " " + event.text.str());
            if (event.kind == JobEventKind::burningOffline)
                quiet = true;
        }
        return lines;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<JobEvent> events_;
    std::size_t taken_ = 0;
    bool cancelled_ = false;
    int cancelChecks_ = 0;
};
