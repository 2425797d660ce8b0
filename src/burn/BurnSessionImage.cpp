#include "burn/BurnSessionImage.h"

#include "burn/BurnSessionProgress.h"
#include "burn/Cdrecord.h"
#include "burn/DeviceControl.h"
#include "burn/DeviceStatus.h"
#include "burn/MediumInquiry.h"
#include "burn/SessionCheck.h"
#include "io/Process.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "activity/ActivityTime.h"
#include "protocol/Server.h"

MkisofsImage BurnSessionImage::describe(Server& server, const String& directory, Use use)
{
    const Config& config = Config::get();
    const BurnOptions& options = server.options;
    MkisofsImage image;
    const SessionCheck::NameSurvey names = SessionCheck::surveyNames(directory);
    image.inputCharset = SessionCheck::inputCharset(names);
    image.mkisofsArgs = config.mkisofsArgs;
    image.directory = directory;
    image.bootImage = options.bootImage;
    image.hfs = options.hfs;
    image.joliet = options.joliet;
    image.jolietLong = names.overJolietLength;
    image.rockRidge = options.rockRidge;
    // growisofs writes the image itself and refuses "-o".
    if (use == Use::file)
        image.outputFile = config.imageFile.at(static_cast<size_t>(server.writerNo));
    image.volumeID = options.volumeID;
    image.preparer = MkisofsCommand::preparer(config.organization, server.userName,
                                              ActivityTime::readable(server.burnRequestTime));
    image.cd = options.medium == BurnOptions::mediumCDR;
    image.lastSessionStart = server.mediumInfo.lastSessionStart;
    image.nextWritable = server.mediumInfo.nextWritable;
    image.blankTOC = options.blankTOC;
    image.hideContents = options.hideContents;
    if (image.cd && server.writerNo >= 0)
        image.writerDevice = Cdrecord::writerDevice(server.writerNo);
    image.defaultFilesDir = config.defaultFilesDir;
    return image;
}

void BurnSessionImage::addMkisofsArgs(Server& server, Process& process, const String& directory, Use use)
{
    const MediumInfo& info = server.mediumInfo;
    if (use != Use::growisofs && server.options.medium == BurnOptions::mediumCDR
        && (info.lastSessionStart < 0 || info.nextWritable < 0))
        readMultiSessionInfo(server);

    process.setOutputLog(subProcessLog(server));
    MkisofsImage image = describe(server, directory, use);
    ArgList args = use == Use::measure ? MkisofsCommand::sizeArgs(image) : MkisofsCommand::imageArgs(image);
    args.addTo(process);
    process.logArgs();
    // The image or its size comes on standard output whenever mkisofs itself runs
    // without "-o" (CD or DVD+R alike); growisofs reads mkisofs's output on its own.
    const bool separateStderr = use == Use::measure || use == Use::stream;
    process.start(directory, separateStderr);
}

void BurnSessionImage::run_mkisofs(Server& server, const String& directory)
{
    DeviceStatus& writer = DeviceTable::writers()[server.writerNo];
    writer.percent = 0;
    writer.state = DeviceStatus::creatingImage;
    Log::get().log(2, emptyString.append("Server::run_mkisofs ").append(directory));

    const bool onTheFly = Config::get().imageOnTheFly;
    Process mkisofs(Config::get().getActiveValue("mkisofsPath"));
    addMkisofsArgs(server, mkisofs, directory, onTheFly ? Use::measure : Use::file);

    SessionCheck::ImageMessages messages;
    for (;;) {
        const char* line = nullptr;
        try {
            line = mkisofs.readLine(silenceSeconds);
        } catch (const Exception& e) {
            if (!e.message().equals("timeout"))
                throw;
            mkisofs.terminate();
            throw Exception("mkisofs timeout");
        }
        if (line == nullptr)
            break;
        server.toClient("MKISOFS", String(line));
        messages.examine(line);
        MkisofsProgress::examine(server.mediumInfo, line).apply(server);
    }
    if (mkisofs.getResult() != 0)
        throw Exception(messages.failureText("can't make CD-image"));
}
