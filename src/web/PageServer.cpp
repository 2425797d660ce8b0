#include "web/PageServer.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// The local time of this second; each thread converts a second once.
struct tm localNow()
{
    thread_local time_t known = -1;
    thread_local struct tm local {};
    const time_t now = std::time(nullptr);
    if (now != known) {
        localtime_r(&now, &local);
        known = now;
    }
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

// The live fragments of one status page view: the configuration-error block, or
// when there is none every builder's text. Every builder runs once per request, in
// this order, also when its marker is absent.
struct StatusFragments {
    static constexpr int count = 8;
    String problem;
    std::array<String, count> parts;
    bool operator==(const StatusFragments&) const = default;
};

const struct {
    const char* marker;
    String (PageBuilders::*build)();
} fragmentBuilders[StatusFragments::count] = {
    {"<!-- CDROMs -->", &PageBuilders::cdromsHtml},       {"<!-- connects -->", &PageBuilders::connectsHtml},
    {"<!-- sessions -->", &PageBuilders::sessionsHtml},   {"<!-- store -->", &PageBuilders::storeHtml},
    {"<!-- statistics -->", &PageBuilders::statisticsHtml}, {"<!-- writers -->", &PageBuilders::writersHtml},
    {"<!-- queue -->", &PageBuilders::queueHtml},
    {"<!-- driveHealth -->", &PageBuilders::driveHealthHtml},
};

StatusFragments collectFragments(PageBuilders& builders)
{
    StatusFragments fragments;
    fragments.problem = builders.configErrorHtml();
    if (!fragments.problem.isEmpty())
        return fragments;
    for (int i = 0; i < StatusFragments::count; ++i)
        fragments.parts[static_cast<std::size_t>(i)] = (builders.*fragmentBuilders[i].build)();
    return fragments;
}

// The live fragments of the status page, or the configuration-error block in place
// of them while an error stands.
void fillStatus(StringBuffer& page, const StatusFragments& fragments)
{
    if (!fragments.problem.isEmpty()) {
        Template::replaceAll(page, "<!-- status -->", fragments.problem);
        return;
    }
    for (int i = 0; i < StatusFragments::count; ++i)
        Template::replaceAll(page, fragmentBuilders[i].marker, fragments.parts[static_cast<std::size_t>(i)]);
}

// What one view of a page is made of, besides the request, the configuration and
// the files of the web root.
struct PageInput {
    std::shared_ptr<const std::string> text;  // the page's file, or the About page
    String counter;          // for "@STATUSNO@" on the status page
    std::optional<StatusFragments> fragments;  // the status page's, with builders
    struct tm now {};        // the date and time the page shows
};

// What a rendering used that a kept rendering cannot hold.
struct RenderNotes {
    char watched = '\0';     // the character that stands for the counter
    bool keyHeldCounter = false;  // a translated key held it
    bool varies = false;     // the page shows what changes on every view or asks the disk
};

// The steps after loading the page's file, in their order: each works on the text
// the steps before it made.
StringBuffer render(HTTPRequest& request, int interval, const PageInput& input, RenderNotes& notes)
{
    AcceptLanguage& languages = request.getAcceptLanguage();
    const String root = WebRoot::directory();
    const String& uri = request.getURI();
    Config& config = Config::get();

    StringBuffer page(*input.text);
    if (uri.equals("/status.html")) {
        Template::replaceAll(page, "@STATUSNO@", input.counter);
        if (input.fragments)
            fillStatus(page, *input.fragments);
    }
    if (uri.equals("/config.html")) {
        Template::replaceAll(page, "<!-- config -->", config.html());
        notes.varies = true;
    }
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
        notes.varies = true;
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
    if (contains(page, "<!-- StringBufferExisting -->")) {
        Template::replaceAll(page, "<!-- StringBufferExisting -->", String::valueOf(StringBuffer::existing()));
        notes.varies = true;
    }
    if (contains(page, "<!-- StringBufferNo -->")) {
        Template::replaceAll(page, "<!-- StringBufferNo -->", String::valueOf(StringBuffer::created()));
        notes.varies = true;
    }
    Template::replaceAll(page, "@VERSION@", ZORVEL_VERSION);
    if (contains(page, "<i18n>"))
        Translation::translate(languages, page, root, notes.watched, notes.keyHeldCounter);
    const struct tm& local = input.now;
    if (contains(page, "<dd/>")) {
        Template::replaceAll(page, "<yyyy/>", Template::zeroPad(local.tm_year + 1900, 4));
        Template::replaceAll(page, "<mm/>", Template::zeroPad(local.tm_mon + 1, 2));
        Template::replaceAll(page, "<dd/>", Template::zeroPad(local.tm_mday, 2));
    }
    if (contains(page, "<time/>")) {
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

// The first steps of a view: the page's file (Exception "Cannot open <path>"), the
// About page's text, the status page's number and its fragments.
PageInput takeInput(HTTPRequest& request, const String& path, int& number)
{
    const String& uri = request.getURI();
    PageBuilders* live = PageServer::builders();
    PageInput input;
    input.text = Translation::localizedText(request.getAcceptLanguage(), path);
    if (uri.equals("/about.html") && live != nullptr)
        input.text = std::make_shared<const std::string>(live->aboutHtml().str());
    number = 0;
    if (uri.equals("/status.html")) {
        number = ++PageServer::statusPageCounter;
        if (live != nullptr)
            input.fragments = collectFragments(*live);
    }
    input.now = localNow();
    return input;
}

// A view's text: made for it, or a kept view's pieces with the number between them.
struct ViewText {
    StringBuffer made;  // when there are no pieces
    std::shared_ptr<const std::vector<std::string>> pieces;
    String number;

    // The text's parts in order; they point into this.
    std::vector<std::string_view> parts() const
    {
        if (!pieces)
            return {std::string_view(made.str())};
        std::vector<std::string_view> result;
        result.reserve(pieces->size() * 2);
        for (std::size_t i = 0; i < pieces->size(); ++i) {
            if (i > 0)
                result.push_back(number.str());
            result.push_back((*pieces)[i]);
        }
        return result;
    }
    StringBuffer joined() &&
    {
        if (!pieces)
            return std::move(made);
        std::string text;
        for (std::string_view part : parts())
            text.append(part);
        return StringBuffer(std::move(text));
    }
};

// Views are kept with everything they were made of but the status page's number:
// the request's URI, languages and host, the configuration's values, the files'
// state (which, with the path and the languages, tells the page's file text), the
// About page's text and the second make the key; the live fragments are kept with
// the view and must be the same. A view made of the same is the same
// text; the number goes where the kept view marks its place. Views that show what
// no key holds (the configuration page, the applet language, the string counts, a
// number inside a translated key) are made anew every time.
class ViewCache {
public:
    static constexpr std::size_t maxViews = 64;
    // Stands for the number while a view is made for keeping.
    static constexpr char mark = '\x01';

    ViewText view(HTTPRequest& request, const String& path, int interval)
    {
        const unsigned long long files = Translation::fileChanges();  // before any file is read
        int number = 0;
        PageInput input = takeInput(request, path, number);
        const bool statusPage = request.getURI().equals("/status.html");
        const String counter = String::valueOf(number);
        if (Log::get().isDebug("HTTPServer")) {
            // Its lines tell the lengths of the text being made: made as it always was.
            input.counter = counter;
            RenderNotes notes;
            return ViewText{render(request, interval, input, notes), nullptr, String()};
        }
        const std::string key = keyOf(request, path, interval, input, files);
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = views_.find(key);
            if (found != views_.end() && found->second.fragments == input.fragments)
                return ViewText{StringBuffer(), found->second.pieces, counter};
        }
        RenderNotes notes;
        notes.watched = mark;
        input.counter = statusPage ? String(std::string(1, mark)) : String();
        StringBuffer page = render(request, interval, input, notes);
        auto kept = std::make_shared<std::vector<std::string>>();
        if (!notes.varies && !notes.keyHeldCounter && split(page.str(), statusPage ? places(*input.text) : 0, *kept)) {
            std::lock_guard<std::mutex> guard(lock_);
            if (views_.size() >= maxViews)
                views_.clear();
            views_[key] = Kept{input.fragments, kept};
            return ViewText{StringBuffer(), kept, counter};
        }
        // Not to be kept, or the mark met text that the number would not: made as always.
        input.counter = counter;
        RenderNotes again;
        return ViewText{render(request, interval, input, again), nullptr, String()};
    }

private:
    static void part(std::string& key, const std::string& text)
    {
        key.append(std::to_string(text.size())).append(":").append(text);
    }

    static std::string keyOf(HTTPRequest& request, const String& path, int interval, const PageInput& input,
                             unsigned long long files)
    {
        const Config& config = Config::get();
        const AcceptLanguage& languages = request.getAcceptLanguage();
        std::string key;
        key.reserve(256);
        part(key, std::to_string(files));
        part(key, request.getURI().str());
        part(key, path.str());
        part(key, std::to_string(interval));
        for (int i = 0; i < languages.count(); ++i) {
            const AcceptLanguage::Entry& entry = languages.entry(i);
            part(key, std::string(entry.language, 2) + (entry.hasCountry() ? std::string(entry.country, 2) : ""));
        }
        part(key, languages.language.str());
        part(key, languages.country.str());
        part(key, request.getHost().str());
        part(key, WebRoot::directory().str());
        part(key, config.logoURL.str());
        part(key, std::to_string(config.getActiveInt("portNo")));
        // A page file's text is known from the rest; the About page's is made anew.
        part(key, request.getURI().equals("/about.html") ? *input.text : std::string());
        // The live fragments are compared with the kept view's instead.
        part(key, input.fragments ? "+" : "-");
        const struct tm& t = input.now;
        std::string when;
        for (int field : {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec})
            when.append(std::to_string(field)).append(" ");
        part(key, when);
        return key;
    }

    // How many "@STATUSNO@" the status page's first step replaces.
    static std::size_t places(std::string_view page)
    {
        std::size_t count = 0;
        for (std::size_t at = Template::find(page, "@STATUSNO@"); at != std::string_view::npos;
             at = Template::find(page, "@STATUSNO@", at + 10))
            ++count;
        return count;
    }

    // The view cut at its marks, when it holds exactly the expected ones and no
    // number could have made a step after the first take another turn: of the later
    // steps' texts only "utf-8" holds a digit, so a mark must not follow "utf-".
    static bool split(const std::string& page, std::size_t expected, std::vector<std::string>& pieces)
    {
        std::size_t start = 0;
        for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
            if (pieces.size() >= expected)
                return false;
            if (at >= 4 && page.compare(at - 4, 4, "utf-") == 0)
                return false;
            pieces.push_back(page.substr(start, at - start));
            start = at + 1;
        }
        if (pieces.size() != expected)
            return false;
        pieces.push_back(page.substr(start));
        return true;
    }

    // A view with the live fragments it was made of.
    struct Kept {
        std::optional<StatusFragments> fragments;
        std::shared_ptr<const std::vector<std::string>> pieces;
    };
    std::mutex lock_;  // guards views_
    std::unordered_map<std::string, Kept> views_;
};

ViewCache& viewCache()
{
    static ViewCache cache;
    return cache;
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
    int number = 0;
    PageInput input = takeInput(request, path, number);
    input.counter = String::valueOf(number);
    RenderNotes notes;
    return render(request, interval, input, notes);
}

StringBuffer PageServer::viewPage(HTTPRequest& request, const String& path, int interval)
{
    return viewCache().view(request, path, interval).joined();
}

void PageServer::servePage(HTTPRequest& request, const std::function<void()>& answered)
{
    int interval = takeInterval(request);
    String path = Template::webPath(WebRoot::directory(), request.getURI());
    struct stat info {};
    // A page file read within the last second is no folder; anything else is looked at.
    if (!Translation::isKnownPageFile(path) && Sys::tryStat(path.c_str(), info) && S_ISDIR(info.st_mode))
        path = Template::webPath(path, "index.html");

    HTTPResponse response;
    if (path.endsWith(".html") || path.endsWith(".jnlp")) {
        auto text = std::make_shared<const ViewText>(viewCache().view(request, path, interval));
        response.setContent(text->parts(), text, path.endsWith(".html") ? "text/html" : "application/x-java-jnlp-file");
    } else {
        response.setFile(path);
    }
    if (request.getMethod().equalsIgnoreCase("HEAD"))
        response.sendHead(out_);
    else
        response.send(out_);
    if (answered)
        answered();
    Log::get().log(1, accessLine(socket_, request, response));
}
