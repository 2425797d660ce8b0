#include "history/HistoryStartup.h"

#include "config/Config.h"
#include "history/JobHistory.h"
#include "history/UploadDigests.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/Session.h"

namespace {

void openHistory(const std::string& path)
{
    // Started again (a configuration error cleared, a reload): the open history stays,
    // so that the rows of the jobs running now are not taken for a crash's.
    if (JobHistory* open = JobHistory::get(); open != nullptr && open->path() == path)
        return;
    try {
        auto history = std::make_unique<JobHistory>(path);
        if (history->unfinishedAtOpen() > 0)
            Log::get().log(1, emptyString.append("history: ").append(history->unfinishedAtOpen())
                                  .append(" jobs were still running when the server stopped"));
        JobHistory::install(std::move(history));
    } catch (const Exception& e) {
        Log::get().log(1, e.message());
        JobHistory::install(nullptr);
    }
}

}  // namespace

void installJobHistory()
{
    Config& config = Config::get();
    std::string path = config.historyFile.str();
    if (path.empty())
        path = config.logSettings.logDir.str() + "/history.db";
    openHistory(path);
    if (config.burnManifests)
        Session::setUploadTapFactory([](const String& uploadPath, int fd) { return UploadDigests::instance().tap(uploadPath, fd); });
    else
        Session::setUploadTapFactory(nullptr);
}

int suspectAfterFailures() { return Config::get().suspectAfterFailures; }
