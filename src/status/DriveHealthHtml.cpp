// The status page's drive health: what the job history counted for each configured
// writer and reader.
#include <ctime>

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

}  // namespace

String Status::driveHealthHtml()
{
    JobHistory* history = JobHistory::get();
    if (history == nullptr)
        return String();
    const Config& config = Config::get();
    String html;
    try {
        auto add = [&](const Config::DeviceList& devices, const auto& types, const char* role) {
            for (size_t i = 0; i < devices.size() && i < types.size(); ++i) {
                std::optional<DriveHealth> health = history->drive(devices[i].str(), suspectAfterFailures());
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
        Log::get().log(1, e.message());
    }
    return html;
}
