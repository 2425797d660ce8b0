// The status page's drive health: what the job history counted for each configured
// writer and reader.
#include <ctime>
#include <mutex>
#include <string>

#include "config/Config.h"
#include "history/HistoryStartup.h"
#include "history/JobHistory.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "status/Status.h"
#include "web/Template.h"

namespace {

const char* const cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
const char* const cellEnd = "</td>";

String timeText(const std::optional<long long>& time)
{
    if (!time)
        return "-";
    time_t t = static_cast<time_t>(*time);
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return String(text);
}

String megabytes(long long bytes) { return String::valueOf(bytes / 1048576).append(" <i18n>MB</i18n>"); }

void appendRow(String& html, const String& label, const DriveHealth& health)
{
    html.append(health.suspect ? "<tr class=\"suspect\">" : "<tr>");
    html.append(cell).append(label);
    if (health.suspect)
        html.append(" <strong><i18n>suspect</i18n></strong>");
    html.append(cellEnd);
    html.append(cell).append(String::valueOf(health.jobs)).append(cellEnd);
    html.append(cell).append(String::valueOf(health.failures)).append(cellEnd);
    html.append(cell).append(String::valueOf(health.verifyFailures)).append(cellEnd);
    html.append(cell).append(megabytes(health.bytesWritten)).append(cellEnd);
    html.append(cell).append(timeText(health.lastSuccess)).append(cellEnd);
    html.append(cell);
    if (!health.lastError.empty())
        html.append(timeText(health.lastErrorTime)).append(": ").append(Template::escapeHtml(String(health.lastError)));
    html.append(cellEnd).append("</tr>\n");
}

// The card's rows for one state of the history and of the configured drives. The
// rows change only when a job is written or the configuration names other drives
// or another suspect mark, so a page view reads the history only after such a change.
struct DriveHealthCache {
    std::mutex lock;  // guards the rest
    const JobHistory* history = nullptr;
    unsigned long long changes = 0;
    std::string drives;  // the configured names and types, the suspect mark
    String html;
    bool valid = false;
};

DriveHealthCache& driveHealthCache()
{
    static DriveHealthCache cache;
    return cache;
}

// Everything of the configuration the rows show, as one text to compare.
std::string configuredDrives(const Config& config, int suspectAfter)
{
    std::string text = std::to_string(suspectAfter);
    auto add = [&](const Config::DeviceList& devices, const auto& types) {
        text += '\n';
        for (size_t i = 0; i < devices.size() && i < types.size(); ++i) {
            const std::string& name = devices[i].str();
            const std::string& type = types[i].str();
            text.append(std::to_string(name.size())).append(":").append(name);
            text.append(std::to_string(type.size())).append(":").append(type);
        }
    };
    add(config.CDwriters, config.writerType);
    add(config.CDROMs, config.readerType);
    return text;
}

}  // namespace

String Status::driveHealthHtml()
{
    JobHistory* history = JobHistory::get();
    if (history == nullptr)
        return String();
    const Config& config = Config::get();
    const int suspectAfter = suspectAfterFailures();
    std::string drives = configuredDrives(config, suspectAfter);
    // Taken before the history is read: a job written meanwhile makes this result old at once.
    const unsigned long long changes = history->changes();
    DriveHealthCache& cache = driveHealthCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.valid && cache.history == history && cache.changes == changes && cache.drives == drives)
            return cache.html;
    }
    String html;
    try {
        auto add = [&](const Config::DeviceList& devices, const auto& types, const char* role) {
            for (size_t i = 0; i < devices.size() && i < types.size(); ++i) {
                std::optional<DriveHealth> health = history->drive(devices[i].str(), suspectAfter);
                if (!health)
                    continue;
                String label = emptyString.append("<i18n>").append(role).append("</i18n> ")
                                   .append(static_cast<int>(i + 1)).append(": ")
                                   .append(Template::escapeHtml(types[i]));
                appendRow(html, label, *health);
            }
        };
        add(config.CDwriters, config.writerType, "writer");
        add(config.CDROMs, config.readerType, "reader");
    } catch (const Exception& e) {
        // Not kept: the next view reads the history again.
        Log::get().log(1, e.message());
        return html;
    }
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.history = history;
    cache.changes = changes;
    cache.drives = std::move(drives);
    cache.html = html;
    cache.valid = true;
    return html;
}
