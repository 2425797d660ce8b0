// setProtocol, the set... commands of the burn options, and resetOptions.
#include <algorithm>
#include <string>

#include "burn/DVDplusRWWriter.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"

namespace {

// Counted in bytes, since setVolumeID cuts a std::string: an ID of 40 ASCII characters keeps its
// first 32.
constexpr int volumeIDLength = 32;
// No writer speed goes beyond this, whatever maxSpeed says.
constexpr int speedLimit = 50;

// Throws on a bad argument, where setSpeed and setCopies answer with sendERR; either way the
// stored option stays as it was.
void setProtocol(Server& server, const Command& command)
{
    int version;
    if (command.count() != 1 || !parseDecimal(command.arg(0), version))
        throw Exception("invalid");
    server.options.protocol = version;
    // Version 2 or higher turns both flags on. A later "setProtocol 1" leaves them on, because
    // this branch only sets true.
    if (version > 1) {
        server.showCdrecord = true;
        server.showMkisofs = true;
    }
    server.sendOK();
}

void setSpeed(Server& server, const Command& command)
{
    int speed;
    // The order of the tests matters: arg(0) is read only once the count is known to be 1, and
    // speed holds a value only after parseDecimal has succeeded.
    if (command.count() != 1 || !parseDecimal(command.arg(0), speed) || speed < 1 || speed > speedLimit) {
        server.sendERR("missing or invalid argument");
        return;
    }
    // A speed above the configured maximum is lowered, not refused: with maxSpeed 16, a request
    // for 40 stores 16, while 51 was already turned down by speedLimit.
    server.options.speed = std::min(speed, Config::get().maxSpeed);
    server.sendOK();
}

void setCopies(Server& server, const Command& command)
{
    int copies;
    // Too many copies are refused, not lowered as a speed is, so an OK means that exactly this
    // number was stored.
    if (command.count() != 1 || !parseDecimal(command.arg(0), copies) || copies < 1
        || copies > Config::get().maxCopies) {
        server.sendERR("missing or invalid argument");
        return;
    }
    server.options.copies = copies;
    server.sendOK();
}

void setMedium(Server& server, const Command& command)
{
    if (command.count() != 1)
        throw Exception("setMedium [CD-R | DVD+RW | DVD+R]");
    int medium = BurnOptions::mediumCDR;
    if (command.arg(0) == "DVD+RW")
        medium = BurnOptions::mediumDVDplusRW;
    else if (command.arg(0) == "DVD+R")
        medium = BurnOptions::mediumDVDplusR;
    // Checked before the option is stored: if the check throws, the previous medium stays
    // selected.
    if (medium != BurnOptions::mediumCDR)
        DVDplusRWWriter::checkDVDWriter();
    server.options.medium = medium;
    server.sendOK();
}

void setBootImage(Server& server, const Command& command)
{
    if (command.count() != 1)
        throw Exception("setBootImage <filename>");
    const String& name = command.arg(0);
    Server::checkPath(name);
    int start = 0;
    // Leading slashes are dropped after checkPath has seen the name as sent: "//boot/a.img" is
    // stored as "boot/a.img", and a name of slashes alone as an empty string.
    while (start < name.length() && name.charAt(start) == '/')
        ++start;
    server.options.bootImage = name.substring(start);
    server.sendOK();
}

void setVolumeID(Server& server, const Command& command)
{
    if (command.count() != 1)
        throw Exception("setVolumeID <ID>");
    // Clients escape the ID once more on top of the argument escapes.
    std::string id = command.arg(0).str();
    // Decoded before the cut, so that the limit applies to the real characters and no escape is
    // split in the middle.
    server.decodeArgument(id);
    if (id.size() > volumeIDLength)
        id.resize(volumeIDLength);
    server.options.volumeID = String(std::move(id));
    server.sendOK();
}

void setVerify(Server& server, const Command&)
{
    if (!Config::get().verify) {
        server.sendERR("not supported");
        return;
    }
    server.options.verify = true;
    server.sendOK();
}

void resetOptions(Server& server, const Command&)
{
    server.resetOptions();
    server.sendOK();
}

// The switches: they take no argument and can only switch their option on.
template <bool BurnOptions::*option>
void switchOn(Server& server, const Command&)
{
    // The member pointer is a template argument, so each option gets a plain function of its own
    // that fits the table. Arguments are ignored.
    server.options.*option = true;
    server.sendOK();
}

template <bool Server::*flag>
void showOn(Server& server, const Command&)
{
    server.*flag = true;
    server.sendOK();
}

// The names stand in byte order, as in the other command tables: "setHFS" comes before
// "setHideContents" because 'F' sorts before 'i'.
constexpr CommandEntry entries[] = {
    {"resetOptions", resetOptions},
    {"setBlankTOC", switchOn<&BurnOptions::blankTOC>},
    {"setBootImage", setBootImage},
    {"setBurnOffline", switchOn<&BurnOptions::burnOffline>},
    {"setCloseCD", switchOn<&BurnOptions::closeCD>},
    {"setCopies", setCopies},
    {"setDAO", switchOn<&BurnOptions::dao>},
    {"setDVDVideo", switchOn<&BurnOptions::dvdVideo>},
    {"setFormat", switchOn<&BurnOptions::format>},
    {"setHFS", switchOn<&BurnOptions::hfs>},
    {"setHideContents", switchOn<&BurnOptions::hideContents>},
    {"setJoliet", switchOn<&BurnOptions::joliet>},
    {"setLaserOff", switchOn<&BurnOptions::laserOff>},
    {"setManifestOnDisc", switchOn<&BurnOptions::manifestOnDisc>},
    {"setMedium", setMedium},
    {"setOverburn", switchOn<&BurnOptions::overburn>},
    {"setProtocol", setProtocol},
    {"setRockRidge", switchOn<&BurnOptions::rockRidge>},
    {"setShowCdrecord", showOn<&Server::showCdrecord>},
    {"setShowMkisofs", showOn<&Server::showMkisofs>},
    {"setSpeed", setSpeed},
    {"setVerify", setVerify},
    {"setVolumeID", setVolumeID},
    {"setWarnIfNotEmpty", switchOn<&BurnOptions::warnIfNotEmpty>},
};

}  // namespace

CommandGroup optionCommands()
{
    return entries;
}
