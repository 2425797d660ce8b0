/*
 * Composes cdrecord command lines as plain argument lists and starts nothing itself. A writing run
 * is put together by the caller from two parts: write gives the options, and imageFromStdin,
 * imageFile or trackFiles gives the tracks that must follow them. A copying run comes complete
 * from copy, which shares its middle part with write through addWriteOptions.
 */
#include "burn/CdrecordCommand.h"

#include <cstring>

#include "io/Process.h"
#include "config/Config.h"

CdrecordSettings CdrecordSettings::fromConfig()
{
    const Config& config = Config::get();
    CdrecordSettings settings;
    settings.cdrecordArgs = config.cdrecordArgs;
    settings.overburnSupportArgs = config.getActiveValue("overburnSupportArgs");
    settings.burnProof = config.burnProof;
    settings.laser = config.laser;
    // Left unset, the optional makes addGracetime add no argument at all.
    if (!config.isDefault("gracetime"))
        settings.gracetime = config.getActiveInt("gracetime");
    return settings;
}

String CdrecordCommand::deviceArg(const String& device)
{
    return emptyString.append("dev=").append(device);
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
    // Either side can force a simulation, but neither can lift the other's: a client asking for a
    // real write still gets "-dummy" when the configured laser is off.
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
    // The configuration's words come first, then the overburn words, then the options chosen for
    // this run.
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
    // The first path decides for the whole list, so audio and data files must not be mixed. dao
    // has no effect on data tracks, and an empty list still yields "-data".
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
    // run.overburn is not looked at here, so a copy never carries the overburn arguments.
    addWriteOptions(args, settings, run);
    args.add("-isosize");
    args.add(readerRawDevice);
    return args;
}
