/*
 * Turns a job's record into a short mail for the address stored with the account. mailJobEnd looks
 * the address up first, and only when there is one do the other two functions build subject and
 * body.
 */
#include "protocol/JobEndMail.h"

#include <ctime>

#include "history/JobHistory.h"
#include "lang/Log.h"
#include "protocol/AccountMail.h"
#include "protocol/Accounts.h"

namespace {

std::string timeText(const std::optional<long long>& time)
{
    if (!time)
        return "-";
    time_t t = static_cast<time_t>(*time);
    struct tm local {};
    // localtime_r fills the caller's own struct, so threads formatting times at once do not
    // overwrite each other's result.
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

String jobEndSubject(const JobRecord& job)
{
    // Only "ok" is reworded: job 12 in that state gives "Zorvel job 12 done", while other states
    // appear as stored.
    std::string state = job.state == "ok" ? "done" : job.state;
    return String("Zorvel job " + std::to_string(job.id) + " " + state);
}

std::string jobEndText(const JobRecord& job)
{
    std::string text = "Job:       " + std::to_string(job.id) + " (" + job.kind + ")\n";
    text += "Result:    " + job.result + "\n";
    text += "Requested: " + timeText(job.requested) + "\n";
    text += "Started:   " + timeText(job.started) + "\n";
    text += "Ended:     " + timeText(job.ended) + "\n";
    if (!job.volumeId.empty())
        text += "Volume:    " + job.volumeId + "\n";
    if (job.copies > 1)
        text += "Copies:    " + std::to_string(job.copies) + "\n";
    if (job.manifestFiles > 0)
        text += "Manifest:  " + std::to_string(job.manifestFiles) + " files" +
                (job.manifestOnDisc ? ", SHA256SUMS on the disc" : "") + "\n";
    return text;
}

void mailJobEnd(const String& accountId, const JobRecord& job)
{
    std::optional<String> address = Accounts::get().eMailOf(accountId);
    // An unknown account or an empty address ends here without a log entry.
    if (!address)
        return;
    if (!sendMail(jobEndSubject(job), *address, jobEndText(job)))
        Log::get().log(1, emptyString.append("cannot mail the end of job ").append(String::valueOf(job.id))
                              .append(" to ").append(*address));
}
