#include "burn/CdrecordCommand.h"

#include <cstring>

#include "io/Process.h"
#include "config/Config.h"

ArgList& ArgList::add(const String& arg)
{
    args_.push_back(arg);
    return *this;
}

ArgList& ArgList::addWords(const String& text)
{
    const std::string& s = text.str();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        if (i > start)
            args_.emplace_back(s.substr(start, i - start));
    }
    return *this;
}

ArgList& ArgList::addAll(const ArgList& other)
{
    args_.insert(args_.end(), other.args_.begin(), other.args_.end());
    return *this;
}

void ArgList::addTo(Process& process) const
{
    for (const String& arg : args_)
        process.addArg(arg);
}

std::vector<std::string> ArgList::strings() const
{
    std::vector<std::string> result;
    result.reserve(args_.size());
    for (const String& arg : args_)
        result.push_back(arg.str());
    return result;
}

CdrecordSettings CdrecordSettings::fromConfig()
{
    const Config& config = Config::get();
    CdrecordSettings settings;
    settings.cdrecordArgs = config.cdrecordArgs;
    settings.overburnSupportArgs = config.getActiveValue("overburnSupportArgs");
    settings.burnProof = config.burnProof;
    settings.laser = config.laser;
    if (!config.isDefault("gracetime"))
        settings.gracetime = config.getActiveInt("gracetime");
    return settings;
}

String CdrecordCommand::deviceArg(const String& device)
{
    return emptyString.append("dev=").append(device);
}

ArgList CdrecordCommand::version()
{
    return {"-version"};
}

ArgList CdrecordCommand::help()
{
    return {"-help"};
}

ArgList CdrecordCommand::scanbus()
{
    return {"-scanbus"};
}

ArgList CdrecordCommand::writerInquiry(const String& device)
{
    return {deviceArg(device), "-inq"};
}

ArgList CdrecordCommand::mediumInquiry()
{
    return {"-inq", "-V"};
}

ArgList CdrecordCommand::atip()
{
    return {"-atip"};
}

ArgList CdrecordCommand::multiSessionInfo()
{
    return {"-msinfo"};
}

ArgList CdrecordCommand::toc()
{
    return {"-toc"};
}

ArgList CdrecordCommand::eject()
{
    return {"-eject"};
}

ArgList CdrecordCommand::load()
{
    return {"-load"};
}

namespace {

bool simulating(const CdrecordSettings& settings, bool laserOff)
{
    return laserOff || !settings.laser;
}

void addGracetime(ArgList& args, const CdrecordSettings& settings)
{
    if (settings.gracetime)
        args.add(emptyString.append("gracetime=").append(*settings.gracetime));
}

void addSpeed(ArgList& args, int speed)
{
    args.add(emptyString.append("speed=").append(speed));
}

// The options that writing and copying share, from "driveropts" to "-v".
void addWriteOptions(ArgList& args, const CdrecordSettings& settings, const CdrecordRun& run)
{
    if (settings.burnProof)
        args.add("driveropts=burnproof");
    if (simulating(settings, run.laserOff))
        args.add("-dummy");
    addGracetime(args, settings);
    if (!run.closeCD)
        args.add("-multi");
    addSpeed(args, run.speed);
    args.add("-v");
}

}  // namespace

ArgList CdrecordCommand::blank(const CdrecordSettings& settings, const String& mode, bool laserOff, int speed)
{
    ArgList args{emptyString.append("blank=").append(mode)};
    // A simulated session must not erase the disc either.
    if (simulating(settings, laserOff))
        args.add("-dummy");
    addGracetime(args, settings);
    addSpeed(args, speed);
    args.add("-v");
    return args;
}

ArgList CdrecordCommand::write(const CdrecordSettings& settings, const CdrecordRun& run)
{
    ArgList args;
    args.addWords(settings.cdrecordArgs);
    if (run.overburn)
        args.addWords(settings.overburnSupportArgs);
    addWriteOptions(args, settings, run);
    return args;
}

ArgList CdrecordCommand::imageFromStdin(int imageExtents)
{
    ArgList args;
    args.add(emptyString.append("tsize=").append(imageExtents).append("s"));
    args.add("-waiti");
    // A track needs at least 512 sectors.
    if (512 - imageExtents > 0)
        args.add(emptyString.append("padsize=").append(512 - imageExtents).append("s"));
    args.add("-data");
    args.add("-");
    return args;
}

ArgList CdrecordCommand::imageFile(const String& path)
{
    return {"-data", path};
}

ArgList CdrecordCommand::trackFiles(const std::vector<String>& paths, bool dao)
{
    ArgList args;
    if (!paths.empty() && paths.front().indexOf(".wav") >= 0) {
        args.add("-pad");
        if (dao)
            args.add("-dao");
    } else {
        args.add("-data");
    }
    for (const String& path : paths)
        args.add(path);
    return args;
}

ArgList CdrecordCommand::copy(const CdrecordSettings& settings, const CdrecordRun& run, const String& readerRawDevice)
{
    ArgList args;
    args.addWords(settings.cdrecordArgs);
    addWriteOptions(args, settings, run);
    args.add("-isosize");
    args.add(readerRawDevice);
    return args;
}

String CdrecordCommand::versionText(const char* line)
{
    ArgList words;
    words.addWords(line);
    if (words.size() < 2)
        return String();
    return emptyString.append(words.items()[0]).append(' ').append(words.items()[1]);
}

bool CdrecordCommand::offersGracetime(const char* line)
{
    return std::strstr(line, "gracetime=#") != nullptr;
}

void WriterInquiry::examine(const char* line)
{
    // "<key> : '<value padded with blanks>'"
    const char* colon = std::strstr(line, " : '");
    if (colon == nullptr)
        return;
    std::string key(line, static_cast<size_t>(colon - line));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    if (key != "Vendor_info" && key != "Identification" && key != "Identifikation" && key != "Revision")
        return;
    const char* value = colon + 4;
    const char* end = std::strchr(value, '\'');
    std::string text = end != nullptr ? std::string(value, static_cast<size_t>(end - value)) : std::string(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return;
    fields_.push_back(text.substr(first));
}

String WriterInquiry::description() const
{
    std::string text;
    for (const std::string& field : fields_) {
        if (!text.empty())
            text += ' ';
        text += field;
    }
    return String(std::move(text));
}
