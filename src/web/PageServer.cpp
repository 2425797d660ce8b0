#include "web/PageServer.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "BuildInfo.h"
#include "config/Config.h"
#include "io/PrintWriter.h"
#include "io/Socket.h"
#include "io/Sys.h"
#include "lang/Log.h"
#include "lang/StringBuffer.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/PageBuilders.h"
#include "web/Template.h"
#include "web/Translation.h"
#include "web/WebRoot.h"

std::atomic<int> PageServer::statusPageCounter{0};

namespace {

std::atomic<PageBuilders*> installedBuilders{nullptr};

bool contains(const StringBuffer& page, const char* text)
{
    return Template::find(page.str(), text) != std::string::npos;
}

struct tm localNow()
{
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

// "<peer> - - [yyyy-mm-dd hh:mm:ss] "<method> <URI> <protocol>" <code> <bytes>"
String accessLine(Socket& socket, const HTTPRequest& request, const HTTPResponse& response)
{
    struct tm local = localNow();
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return emptyString.append(socket.getPeerName())
        .append(" - - [")
        .append(when)
        .append("] \"")
        .append(request.getMethod())
        .append(" ")
        .append(request.getURI())
        .append(" ")
        .append(request.getProtocol())
        .append("\" ")
        .append(response.getCode())
        .append(" ")
        .append(response.getBytesSent());
}

// "de, fr_CH": the accepted languages in list order.
String localesText(const AcceptLanguage& languages)
{
    std::string text;
    for (int i = 0; i < languages.count(); ++i) {
        const AcceptLanguage::Entry& entry = languages.entry(i);
        if (i > 0)
            text += ", ";
        text.append(entry.language, 2);
        if (entry.hasCountry())
            text.append("_").append(entry.country, 2);
    }
    return String(std::move(text));
}

String refreshLine(int interval)
{
    return emptyString.append("<head>\n<meta http-equiv=\"Refresh\" content=\"")
        .append(interval)
        .append("; url=http://@SERVER@:@PORT@/status.html?interval=")
        .append(interval)
        .append("\">");
}

// The live fragments of the status page, or the configuration-error block in place
// of them while an error stands.
void fillStatus(StringBuffer& page, PageBuilders& builders)
{
    String problem = builders.configErrorHtml();
    if (!problem.isEmpty()) {
        Template::replaceAll(page, "<!-- status -->", problem);
        return;
    }
    // Every builder runs once per request, in this order, also when its marker is absent.
    const struct {
        const char* marker;
        String (PageBuilders::*build)();
    } fragments[] = {
        {"<!-- CDROMs -->", &PageBuilders::cdromsHtml},       {"<!-- connects -->", &PageBuilders::connectsHtml},
        {"<!-- sessions -->", &PageBuilders::sessionsHtml},   {"<!-- store -->", &PageBuilders::storeHtml},
        {"<!-- statistics -->", &PageBuilders::statisticsHtml}, {"<!-- writers -->", &PageBuilders::writersHtml},
        {"<!-- queue -->", &PageBuilders::queueHtml},
        {"<!-- driveHealth -->", &PageBuilders::driveHealthHtml},
    };
    for (const auto& fragment : fragments)
        Template::replaceAll(page, fragment.marker, (builders.*fragment.build)());
}

}  // namespace

void PageServer::setBuilders(PageBuilders* builders)
{
    installedBuilders.store(builders);
}

PageBuilders* PageServer::builders()
{
    return installedBuilders.load();
}

int PageServer::takeInterval(HTTPRequest& request)
{
    static constexpr std::string_view prefix = "/status.html?interval=";
    const std::string& uri = request.getURI().str();
    if (uri.compare(0, prefix.size(), prefix) != 0)
        return 0;
    int interval = 0;
    for (std::size_t i = uri.find('=') + 1; i < uri.size(); ++i) {
        char c = uri[i];
        if (c < '0' || c > '9')
            continue;
        interval = interval * 10 + (c - '0');
        if (interval >= maxInterval)
            interval = maxInterval;
    }
    request.setURI("/status.html");
    return interval;
}

StringBuffer PageServer::buildPage(HTTPRequest& request, const String& path, int interval)
{
    AcceptLanguage& languages = request.getAcceptLanguage();
    const String root = WebRoot::directory();
    const String& uri = request.getURI();
    PageBuilders* live = builders();
    Config& config = Config::get();

    StringBuffer page(Translation::loadLocalized(languages, path).str());
    if (uri.equals("/about.html") && live != nullptr)
        page = StringBuffer(live->aboutHtml().str());
    if (uri.equals("/status.html")) {
        int number = ++statusPageCounter;
        Template::replaceAll(page, "@STATUSNO@", String::valueOf(number));
        if (live != nullptr)
            fillStatus(page, *live);
    }
    if (uri.equals("/config.html"))
        Template::replaceAll(page, "<!-- config -->", config.html());
    Template::replaceAll(page, "@CONFIGDIR@", root);

    if (contains(page, "<head>")) {
        // A head file that keeps the tag (and room for the Refresh line) holds "<head>" itself.
        String head = Translation::loadLocalized(languages, Template::webPath(root, "head"));
        if (!head.isEmpty())
            Template::replaceAll(page, "<head>", head);
        if (interval > 0)
            Template::replaceAll(page, "<head>", refreshLine(interval));
    }
    if (contains(page, "<body>")) {
        String header = Translation::loadLocalized(languages, Template::webPath(root, "header"));
        if (!header.isEmpty())
            Template::replaceAll(page, "<body>", header);
        String footer = Translation::loadLocalized(languages, Template::webPath(root, "footer"));
        if (!footer.isEmpty())
            Template::replaceAll(page, "</body>", footer);
    }
    Template::replaceAll(page, "@AUTHOR@", Template::authorName);
    Template::replaceAll(page, "@AUTHORHOME@", Template::authorHome);
    if (!config.logoURL.isEmpty())
        Template::replaceAll(page, "<!-- logo -->",
                             emptyString.append("<img align=\"right\" src=\"").append(config.logoURL).append("\">"));
    if (contains(page, "@LANGUAGE@")) {
        Template::replaceAll(page, "@LANGUAGE@", Translation::chooseLanguage(languages, root));
        Template::replaceAll(page, "@COUNTRY@", languages.country);
    }
    if (contains(page, "@LOCALES@"))
        Template::replaceAll(page, "@LOCALES@", localesText(languages));
    // The Host header is the client's text: escaped, and unable to form a placeholder.
    if (!request.getHost().isEmpty())
        Template::replaceAll(page, "@SERVER@", Template::escapeHtml(request.getHost()));
    if (contains(page, "@PORT@"))
        Template::replaceAll(page, "@PORT@", String::valueOf(config.getActiveInt("portNo") & 0xFFFF));
    Template::replaceAll(page, "@PRODUCT@", ZORVEL_PROGRAM);
    Template::replaceAll(page, "@PROJECTHOME@", Template::projectHome);
    if (contains(page, "<!-- StringBufferExisting -->"))
        Template::replaceAll(page, "<!-- StringBufferExisting -->", String::valueOf(StringBuffer::existing()));
    if (contains(page, "<!-- StringBufferNo -->"))
        Template::replaceAll(page, "<!-- StringBufferNo -->", String::valueOf(StringBuffer::created()));
    Template::replaceAll(page, "@VERSION@", ZORVEL_VERSION);
    if (contains(page, "<i18n>"))
        Translation::translate(languages, page, root);
    if (contains(page, "<dd/>")) {
        struct tm local = localNow();
        Template::replaceAll(page, "<yyyy/>", Template::zeroPad(local.tm_year + 1900, 4));
        Template::replaceAll(page, "<mm/>", Template::zeroPad(local.tm_mon + 1, 2));
        Template::replaceAll(page, "<dd/>", Template::zeroPad(local.tm_mday, 2));
    }
    if (contains(page, "<time/>")) {
        struct tm local = localNow();
        Template::replaceAll(page, "<time/>", Template::zeroPad(local.tm_hour, 2)
                                                  .append(":")
                                                  .append(Template::zeroPad(local.tm_min, 2))
                                                  .append(":")
                                                  .append(Template::zeroPad(local.tm_sec, 2)));
    }
    if (contains(page, "utf-8"))
        Template::replaceAll(page, "\xF6", "\xC3\xB6");
    return page;
}

void PageServer::servePage(HTTPRequest& request)
{
    int interval = takeInterval(request);
    String path = Template::webPath(WebRoot::directory(), request.getURI());
    struct stat info {};
    // A page file read within the last second is no folder; anything else is looked at.
    if (!Translation::isKnownPageFile(path) && Sys::tryStat(path.c_str(), info) && S_ISDIR(info.st_mode))
        path = Template::webPath(path, "index.html");

    HTTPResponse response;
    if (path.endsWith(".html") || path.endsWith(".jnlp")) {
        StringBuffer page = buildPage(request, path, interval);
        response.setContent(String(std::move(page)), path.endsWith(".html") ? "text/html" : "application/x-java-jnlp-file");
    } else {
        response.setFile(path);
    }
    if (request.getMethod().equalsIgnoreCase("HEAD"))
        response.sendHead(out_);
    else
        response.send(out_);
    Log::get().log(1, accessLine(socket_, request, response));
}
