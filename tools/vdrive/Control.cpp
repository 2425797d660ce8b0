// vdrive: sets up the virtual drives, their media and the faults to inject.
#include "Device.h"
#include "MediumFile.h"
#include "State.h"
#include "Subprocess.h"
#include "Text.h"
#include "Tools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error for an unknown command sends the user to this text, so a command, option or fault
// added further down needs its entry here too.
const char* const helpText =
    "Usage: vdrive <command> [arguments]\n"
    "\n"
    "Drives (DEVICE is a bus id such as 0,0,0, the drive's name, /dev/scdN or /dev/srN):\n"
    "  add-writer BUS [name=/dev/sr0] [vendor=V] [model=M] [revision=R] [dvd=yes|no]\n"
    "             [speed=N] [dvd-speed=N] [buffer=yes|no]\n"
    "  add-reader BUS [same options]\n"
    "  remove-drive DEVICE\n"
    "Media (TYPE is CD-R, CD-RW, DVD+R or DVD+RW):\n"
    "  insert DEVICE TYPE [capacity=BLOCKS|MINUTESmin] [sessions=N] [image=ISO] [audio=N]\n"
    "         [audio-seconds=S] [closed] [unformatted] [speed=N] [ready-after=N]\n"
    "  remove DEVICE               take the medium out (the tray stays closed)\n"
    "  open DEVICE | close DEVICE  move the tray as a user would\n"
    "  autoload DEVICE TYPE [capacity=...] [close-after=SECONDS] [ready-after=N]\n"
    "  autoload DEVICE off\n"
    "Faults (each in one command; add tool=NAME dev=DEVICE on=OP persistent times=N):\n"
    "  fault sense COMMAND KEY ASC ASCQ [TEXT] [after=MB]\n"
    "  fault no-medium | becoming-ready N | may-not-fit | reload | high-speed\n"
    "  fault first-writable | no-device | stall [SECONDS] [at=start|write]\n"
    "  fault crash [at=start|write] | exit CODE [at=start|end]\n"
    "  faults                      list the faults waiting\n"
    "  clear-faults [ID...]\n"
    "State:\n"
    "  show | medium-path DEVICE | toc DEVICE | set speed fast|realistic|FACTOR | reset\n";

// The command line after the command word, sorted into three groups. Positional words keep their
// order, since the commands read them by index: usually the device first, then a type or other
// arguments.
struct Words {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    std::vector<std::string> flags;

    // Tells whether the bare word was given. Only words in the flagWords list of splitWords can
    // ever be found here.
    bool flag(const std::string& name) const { return std::find(flags.begin(), flags.end(), name) != flags.end(); }
    // Looks up a key=value option. The fallback applies only when the key is absent; "speed=" with
    // nothing after it gives the empty string, not the fallback.
    std::string get(const std::string& key, const std::string& fallback = "") const
    {
        auto it = named.find(key);
        return it == named.end() ? fallback : it->second;
    }
};

// Sorts each word by its form alone, without knowing the command, so flags and options may stand
// anywhere among the positional words. When a key is repeated, the last value wins.
Words splitWords(int argc, char** argv, int first)
{
    static const char* const flagWords[] = {"persistent", "closed", "unformatted", "off", "once"};
    Words words;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        size_t eq = word.find('=');
        // The whole word has to match: "off" is a flag, while "dvd=off" goes on to the key=value
        // test.
        bool isFlag = std::find_if(std::begin(flagWords), std::end(flagWords), [&](const char* f) { return word == f; }) !=
                      std::end(flagWords);
        if (isFlag)
            words.flags.push_back(word);
        else if (eq != std::string::npos && eq > 0 && word.find('/') > eq)
            words.named[word.substr(0, eq)] = word.substr(eq + 1);
        else
            words.positional.push_back(word);
    }
    return words;
}

// Marks a mistake in what the user typed. controlMain catches this type alone, prints the message
// and returns 2; a plain runtime_error, as appendSession throws, passes through to the caller of
// controlMain.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a number or throws a UsageError that names the option. The default minimum of 0 refuses
// negative values; callers pass 1 where zero makes no sense, as for a speed or a repeat count.
long needNumber(const std::string& text, const std::string& what, long minimum = 0)
{
    long value = 0;
    if (!parseLong(text, value) || value < minimum)
        throw UsageError(format("%s must be a number of at least %ld, not '%s'", what.c_str(), minimum, text.c_str()));
    return value;
}

// Accepts four spellings for each answer in either case, and refuses anything else rather than
// taking it as no.
bool needBool(const std::string& text, const std::string& what)
{
    std::string t = lower(text);
    if (t == "yes" || t == "on" || t == "1" || t == "true")
        return true;
    if (t == "no" || t == "off" || t == "0" || t == "false")
        return false;
    throw UsageError(format("%s must be yes or no, not '%s'", what.c_str(), text.c_str()));
}

// Returns the type in upper case, so "dvd+rw" is accepted. The rest of the code compares types
// exactly and relies on this spelling.
std::string needType(const std::string& text)
{
    std::string type = upper(text);
    if (type != "CD-R" && type != "CD-RW" && type != "DVD+R" && type != "DVD+RW")
        throw UsageError("the medium type is CD-R, CD-RW, DVD+R or DVD+RW, not '" + text + "'");
    return type;
}

// Finds a drive or throws, so callers need no null check. The reference points into the given
// State and must not be used after its drive list changes or the State is gone.
Drive& needDrive(State& state, const std::string& device)
{
    Drive* drive = state.find(device);
    if (!drive)
        throw UsageError("no drive " + device);
    return *drive;
}

// Builds the whole drive from the options first, so a bad value is refused before the state is
// touched. Only the test for duplicates needs the state.
int addDrive(bool writer, const Words& words)
{
    if (words.positional.size() != 1)
        throw UsageError(std::string("usage: vdrive ") + (writer ? "add-writer" : "add-reader") + " BUS [options]");
    std::string bus = normaliseBus(words.positional[0]);
    if (bus.empty())
        throw UsageError("a bus id looks like 0,0,0, not '" + words.positional[0] + "'");
    Drive d;
    d.bus = bus;
    d.writer = writer;
    d.name = words.get("name");
    d.vendor = words.get("vendor", writer ? "OPTIDRV" : "CDMAKER");
    d.model = words.get("model", writer ? "DVDRW OD-4816A" : "CD-ROM CDR-5248");
    d.revision = words.get("revision", writer ? "1.07" : "2.10");
    d.dvd = needBool(words.get("dvd", writer ? "yes" : "no"), "dvd");
    d.speed = static_cast<int>(needNumber(words.get("speed", writer ? "48" : "52"), "speed", 1));
    d.dvdSpeed = static_cast<int>(needNumber(words.get("dvd-speed", "16"), "dvd-speed", 1));
    d.reportsBuffer = needBool(words.get("buffer", "yes"), "buffer");
    withState([&](State& state) {
        // The bus and the name must both be unused. The name is optional, so an empty one is not
        // looked up. The message names the bus if that clashes, otherwise the name.
        if (state.find(bus) || (!d.name.empty() && state.find(d.name)))
            throw UsageError("a drive " + (state.find(bus) ? bus : d.name) + " exists already");
        state.drives.push_back(d);
        state.sortDrives();
        return true;
    });
    return 0;
}

// Appends one data session holding the file sessionN.txt, made by the real
// image maker with the previous sessions merged in, as a burn would.
void appendSession(Medium& medium, int number, const std::string& image)
{
    std::string dir = stateDir() + "/tmp";
    mkdir(dir.c_str(), 0755);
    // The process id and the session number keep the work files of parallel runs and of successive
    // sessions apart.
    std::string work = dir + format("/session.%d.%d", getpid(), number);
    std::string content = work + ".d";
    std::string iso = work + ".iso";
    std::string source = image;
    // DVD+RW is treated as one volume that grows in place, always with a single track, while the
    // other types get a new track in a new session each time.
    bool rewritable = medium.type == "DVD+RW";
    long volume = isoVolumeBlocks(mediumPath(medium), rewritable ? 0 : medium.lastSessionStart());
    // A blank medium starts at block 0. On DVD+RW the new data goes behind the present volume,
    // rounded up to a multiple of 16 blocks: a volume of 1000 blocks gives (1000 + 15) / 16 * 16 =
    // 1008. The other types continue at their next writable block.
    long start = medium.blank() ? 0 : (rewritable ? (volume + 15) / 16 * 16 : medium.nextWritable());
    // A given image is copied as it is; otherwise a small ISO is made from a directory holding one
    // text file.
    if (source.empty()) {
        mkdir(content.c_str(), 0755);
        FILE* file = fopen((content + format("/session%d.txt", number)).c_str(), "we");
        if (file) {
            fprintf(file, "session %d\n", number);
            fclose(file);
        }
        std::string program = realMkisofs();
        if (program.empty())
            throw std::runtime_error("cannot find genisoimage on PATH to make the sessions");
        std::vector<std::string> args = {"mkisofs", "-quiet", "-r", "-J", "-V", format("SESSION%d", number)};
        // With -C the image maker gets the start of the earlier session and the start of the new
        // one, and with -M the disc to read it from. The files of earlier sessions then stay
        // visible, and the block addresses in the new image count from the start of the disc, so
        // the image must be written at exactly this start.
        if (!medium.blank()) {
            std::string previous = rewritable ? format("16,%ld", start) : format("%ld,%ld", medium.lastSessionStart(), start);
            args.insert(args.end(), {"-C", previous, "-M", mediumPath(medium)});
        }
        args.insert(args.end(), {"-o", iso, content});
        pid_t pid = spawn(program, args, ChildIo{});
        // A program that could not be started counts as status 255, so it ends in the same error
        // as one that failed.
        int status = pid > 0 ? waitChild(pid) : 255;
        // The directory is removed before the status is checked, so it does not stay behind when
        // making the session failed. rmdir needs it empty, hence the file goes first.
        unlink((content + format("/session%d.txt", number)).c_str());
        rmdir(content.c_str());
        if (status != 0)
            throw std::runtime_error(format("making session %d failed", number));
        source = iso;
    }
    long long size = fileSize(source);
    if (size < 0)
        throw UsageError("cannot read " + source);
    // Rounds up to whole blocks of 2048 bytes, so 2049 bytes take 2 blocks.
    long blocks = static_cast<long>((size + 2047) / 2048);
    MediumFile in(source, false);
    MediumFile disc(mediumPath(medium));
    std::vector<char> buffer(64 * 2048);
    // Copies 64 blocks, or 131072 bytes, at a time. The last write is cut to what remains: an
    // image of 300000 bytes goes out as 131072, 131072 and 37856 bytes, so nothing left in the
    // buffer from the previous round reaches the disc.
    for (long long offset = 0; offset < size; offset += static_cast<long long>(buffer.size())) {
        in.read(offset, buffer.data(), buffer.size());
        disc.write(static_cast<long long>(start) * 2048 + offset, buffer.data(),
                   static_cast<size_t>(std::min<long long>(static_cast<long long>(buffer.size()), size - offset)));
    }
    // Only the ISO made here is deleted; an image named by the user is left alone.
    if (source == iso)
        unlink(iso.c_str());
    if (rewritable) {
        // When the volume has grown, the new descriptors lie at the new start rather than at the
        // front of the disc. A first image is written at block 0 and has its descriptors in place
        // already.
        if (start > 0)
            copyVolumeDescriptors(disc, start, blocks);
        // One track covers everything from block 0. A volume that grew at block 1008 by 180 blocks
        // gives a track of 1188 blocks.
        medium.tracks.clear();
        medium.tracks.push_back(Track{1, 1, 0, start + blocks, false, 1, false});
        return;
    }
    // On a CD the recorded track is 2 blocks longer than its data: 175 blocks of image give a
    // track length of 177. A DVD track has just the length of its image.
    bool cd = !medium.isDvd();
    medium.tracks.push_back(Track{medium.nextTrackNumber(), medium.sessionCount() + 1, start, blocks + (cd ? 2 : 0), false,
                                  number > 1 ? 2 : 1, false});
}

// Checks the options that don't depend on the drive first, then builds the complete medium inside
// withState and only at the end puts it in the drive.
int insert(const Words& words)
{
    if (words.positional.size() != 2)
        throw UsageError("usage: vdrive insert DEVICE TYPE [options]");
    std::string type = needType(words.positional[1]);
    // Stays 0 when no capacity is given, and newMedium receives it like that. A capacity that is
    // given must come out above 0.
    long capacity = 0;
    if (!words.get("capacity").empty()) {
        capacity = parseCapacity(words.get("capacity"), type);
        if (capacity <= 0)
            throw UsageError("capacity is a number of blocks or of minutes (80min), not '" + words.get("capacity") + "'");
    }
    long sessions = needNumber(words.get("sessions", "0"), "sessions");
    long audio = needNumber(words.get("audio", "0"), "audio");
    // The lower limit of 4 seconds is the shortest track an audio CD allows.
    long audioSeconds = needNumber(words.get("audio-seconds", "30"), "audio-seconds", 4);
    std::string image = words.get("image");
    // An image alone implies one session to hold it; without this the image would never be used.
    if (!image.empty() && sessions == 0)
        sessions = 1;
    if (audio > 0 && startsWith(type, "DVD"))
        throw UsageError("audio tracks need a CD");
    long readyAfter = needNumber(words.get("ready-after", "0"), "ready-after");
    withState([&](State& state) {
        Drive& drive = needDrive(state, words.positional[0]);
        if (startsWith(type, "DVD") && !drive.dvd)
            throw UsageError("drive " + drive.bus + " takes no DVD media");
        std::optional<Medium> medium = newMedium(state, type, capacity);
        if (!words.get("speed").empty())
            medium->speed = static_cast<int>(needNumber(words.get("speed"), "speed", 1));
        // The image fills the first session only, and later ones are generated. Audio tracks have
        // to be added before session 2, because each later session takes its start, track number
        // and session number from the tracks already present.
        for (long n = 1; n <= sessions; ++n) {
            appendSession(*medium, static_cast<int>(n), n == 1 ? image : "");
            if (n == 1) {
                // Audio tracks follow the first data track in its session.
                for (long a = 0; a < audio; ++a) {
                    // Every audio track is placed 150 blocks, or 2 seconds at 75 blocks a second,
                    // behind the current lead-out. The default 30 seconds give a length of 30 * 75
                    // = 2250 blocks.
                    Track t{medium->nextTrackNumber(), 1, medium->leadOut() + (medium->tracks.empty() ? 0 : 150),
                            audioSeconds * 75, true, -1, false};
                    MediumFile pcm(audioPath(*medium, t.number));
                    // The file gets its full size without any samples being written: 2250 blocks
                    // of 2352 bytes make 5292000 bytes.
                    pcm.truncate(static_cast<long long>(t.length) * 2352);
                    medium->tracks.push_back(t);
                }
            }
        }
        // Without data sessions the audio tracks form session 1 by themselves. The first starts at
        // block 0 and the following ones keep the gap of 150 blocks.
        if (sessions == 0)
            for (long a = 0; a < audio; ++a) {
                Track t{medium->nextTrackNumber(), 1, medium->tracks.empty() ? 0 : medium->leadOut() + 150, audioSeconds * 75,
                        true, -1, false};
                MediumFile pcm(audioPath(*medium, t.number));
                pcm.truncate(static_cast<long long>(t.length) * 2352);
                medium->tracks.push_back(t);
            }
        medium->closed = words.flag("closed");
        // "unformatted" has an effect only on a blank DVD+RW. Once a session was written the
        // medium must count as formatted, whatever the flag says.
        if (type == "DVD+RW")
            medium->formatted = !words.flag("unformatted") || !medium->blank();
        // The files of the old medium go only now, after every check and session has succeeded. An
        // error further up leaves them on disk.
        if (drive.medium)
            discardMediumFiles(*drive.medium);
        drive.medium = medium;
        drive.trayOpen = false;
        drive.becomingReady = static_cast<int>(readyAfter);
        return true;
    });
    return 0;
}

// Also succeeds on an empty drive. The pending not-ready count is cleared along with the medium,
// since it belonged to that medium; the tray position is not touched.
int removeMedium(const Words& words)
{
    if (words.positional.size() != 1)
        throw UsageError("usage: vdrive remove DEVICE");
    withState([&](State& state) {
        Drive& drive = needDrive(state, words.positional[0]);
        if (drive.medium)
            discardMediumFiles(*drive.medium);
        drive.medium.reset();
        drive.becomingReady = 0;
        return true;
    });
    return 0;
}

// Turns whatever name the user gave into the bus id, which openTray and loadTray take. They are
// called after withState has returned, not from inside its callback.
int tray(bool open, const Words& words)
{
    if (words.positional.size() != 1)
        throw UsageError(std::string("usage: vdrive ") + (open ? "open" : "close") + " DEVICE");
    std::string bus;
    withState([&](State& state) {
        bus = needDrive(state, words.positional[0]).bus;
        // Nothing was changed here, so this callback returns false where those that modify the
        // state return true.
        return false;
    });
    if (open)
        openTray(bus);
    else
        loadTray(bus);
    return 0;
}

int autoload(const Words& words)
{
    // "off" is a flag and not a positional word, so switching autoload off leaves a single
    // positional word, while setting it up needs exactly two.
    if (words.positional.empty() || (words.positional.size() == 1 && !words.flag("off")) || words.positional.size() > 2)
        throw UsageError("usage: vdrive autoload DEVICE TYPE [options] | vdrive autoload DEVICE off");
    withState([&](State& state) {
        Drive& drive = needDrive(state, words.positional[0]);
        if (words.flag("off")) {
            // An empty type means that no autoload is set, which is also how show reads it. The
            // other autoload fields keep their values.
            drive.autoloadType.clear();
            return true;
        }
        std::string type = needType(words.positional[1]);
        if (startsWith(type, "DVD") && !drive.dvd)
            throw UsageError("drive " + drive.bus + " takes no DVD media");
        drive.autoloadType = type;
        drive.autoloadCapacity = words.get("capacity").empty() ? 0 : parseCapacity(words.get("capacity"), type);
        if (drive.autoloadCapacity < 0)
            throw UsageError("bad capacity '" + words.get("capacity") + "'");
        drive.autoloadCloseAfter = static_cast<int>(needNumber(words.get("close-after", "3"), "close-after"));
        drive.autoloadReady = static_cast<int>(needNumber(words.get("ready-after", "1"), "ready-after"));
        return true;
    });
    return 0;
}

// Turns the words into a Fault in three steps: the arguments of its kind, then the filters and
// counts common to all kinds, then the device and id, which need the state. Parameters are kept as
// strings, whatever their type.
int addFault(const Words& words)
{
    if (words.positional.empty())
        throw UsageError("usage: vdrive fault KIND [arguments] (see vdrive help)");
    Fault fault;
    fault.kind = words.positional[0];
    const std::vector<std::string>& p = words.positional;
    // Counts the arguments after the kind itself, which is why 1 is taken off. p has at least one
    // element here, so the subtraction cannot wrap. It must run before p[1] and the later words
    // are read.
    auto argCount = [&](size_t minimum, size_t maximum) {
        if (p.size() - 1 < minimum || p.size() - 1 > maximum)
            throw UsageError("wrong number of arguments for the fault " + fault.kind);
    };
    if (fault.kind == "sense") {
        argCount(4, 5);
        int opcode = opcodeByName(p[1]);
        if (opcode < 0)
            throw UsageError("unknown command '" + p[1] + "'");
        long key = 0, asc = 0, ascq = 0;
        // The three values are hexadecimal with or without 0x, so "3A" and "0x3A" are the same.
        if (!parseHex(startsWith(p[2], "0x") ? p[2].substr(2) : p[2], key) ||
            !parseHex(startsWith(p[3], "0x") ? p[3].substr(2) : p[3], asc) ||
            !parseHex(startsWith(p[4], "0x") ? p[4].substr(2) : p[4], ascq) || key > 15 || asc > 255 || ascq > 255)
            throw UsageError("sense key, code and qualifier are hexadecimal bytes (key up to F)");
        // Stored in decimal, though typed in hexadecimal: an ASC of "3A" is kept as "58".
        // describeFault turns it back into hexadecimal.
        fault.params["opcode"] = std::to_string(opcode);
        fault.params["key"] = std::to_string(key);
        fault.params["asc"] = std::to_string(asc);
        fault.params["ascq"] = std::to_string(ascq);
        // Without a text of its own the fault takes the one senseText gives for this code and
        // qualifier.
        fault.params["text"] = p.size() > 5 ? p[5] : senseText(static_cast<int>(asc), static_cast<int>(ascq));
        fault.params["after"] = std::to_string(needNumber(words.get("after", "0"), "after"));
    } else if (fault.kind == "becoming-ready") {
        argCount(1, 1);
        // The argument is the repeat count itself, so a times= option given as well replaces it
        // further down.
        fault.count = static_cast<int>(needNumber(p[1], "the number of times", 1));
    } else if (fault.kind == "stall") {
        argCount(0, 1);
        fault.params["seconds"] = std::to_string(p.size() > 1 ? needNumber(p[1], "seconds") : 0);
        fault.params["at"] = words.get("at", "start");
    } else if (fault.kind == "crash") {
        argCount(0, 0);
        fault.params["at"] = words.get("at", "start");
    } else if (fault.kind == "exit") {
        argCount(1, 1);
        fault.params["code"] = std::to_string(needNumber(p[1], "the exit code"));
        fault.params["at"] = words.get("at", "end");
    } else if (fault.kind == "no-medium" || fault.kind == "may-not-fit" || fault.kind == "reload" ||
               fault.kind == "high-speed" || fault.kind == "first-writable" || fault.kind == "no-device") {
        argCount(0, 0);
    } else {
        throw UsageError("unknown fault '" + fault.kind +
                         "'; faults: sense no-medium becoming-ready may-not-fit reload high-speed first-writable "
                         "no-device stall crash exit");
    }
    // Kinds that set no "at" parameter give an empty string here and pass.
    std::string at = fault.param("at");
    if (!at.empty() && at != "start" && at != "write" && at != "end")
        throw UsageError("at= is start, write or end");
    std::string tool = words.get("tool", "*");
    // A name such as "cdrecord-dummy" is reduced to "cdrecord" before it is checked and stored.
    if (endsWith(tool, "-dummy"))
        tool.resize(tool.size() - 6);
    static const char* const tools[] = {"*", "any", "cdrecord", "cdrdao", "growisofs", "dvd+rw-format", "mkisofs"};
    // Several tools may be given with commas between them, and each must be known. The list is
    // stored as one string.
    for (const std::string& t : split(tool, ','))
        if (std::find_if(std::begin(tools), std::end(tools), [&](const char* n) { return t == n; }) == std::end(tools))
            throw UsageError("tool= is one of cdrecord, cdrdao, growisofs, dvd+rw-format, mkisofs");
    fault.tool = tool;
    fault.on = words.get("on", "*");
    fault.persistent = words.flag("persistent");
    if (!words.get("times").empty())
        fault.count = static_cast<int>(needNumber(words.get("times"), "times", 1));
    withState([&](State& state) {
        // The bus id is stored rather than the name typed, so it doesn't matter which of its names
        // the drive was given by. An unknown device is refused here.
        if (!words.get("dev").empty())
            fault.device = needDrive(state, words.get("dev")).bus;
        // The id comes from a counter in the state, so ids don't shift when other faults are
        // cleared. The lambda holds fault by reference, which is how the id reaches the output
        // below; clear-faults takes that number.
        fault.id = state.nextFaultId++;
        state.faults.push_back(fault);
        return true;
    });
    out(format("%d\n", fault.id));
    return 0;
}

// Gives one line ending in a newline, for example "#3 stall 10s at=start tool=cdrecord dev=0,0,0
// on=* times=2". Both faults and show use it. A persistent fault shows that word in place of its
// count.
std::string describeFault(const Fault& f)
{
    std::string text = format("#%d %s", f.id, f.kind.c_str());
    if (f.kind == "sense")
        text += format(" %s %lX/%02lX/%02lX \"%s\" after=%ld", scsiCommand(static_cast<int>(f.number("opcode", 0))).name.c_str(),
                       f.number("key", 0), f.number("asc", 0), f.number("ascq", 0), f.param("text").c_str(), f.number("after", 0));
    else if (f.kind == "stall")
        text += format(" %lds", f.number("seconds", 0));
    else if (f.kind == "exit")
        text += format(" %ld", f.number("code", 0));
    if (!f.param("at").empty())
        text += " at=" + f.param("at");
    text += " tool=" + f.tool + " dev=" + f.device + " on=" + f.on;
    text += f.persistent ? " persistent" : format(" times=%d", f.count);
    return text + "\n";
}

int listFaults()
{
    State state = readState();
    for (const Fault& f : state.faults)
        out(describeFault(f));
    return 0;
}

int clearFaults(const Words& words)
{
    withState([&](State& state) {
        // Without ids all faults are cleared.
        if (words.positional.empty()) {
            state.faults.clear();
            return true;
        }
        for (const std::string& id : words.positional) {
            long n = needNumber(id, "a fault id", 1);
            // An id that matches no fault removes nothing and is not an error, so clearing the
            // same fault twice does no harm.
            state.faults.erase(std::remove_if(state.faults.begin(), state.faults.end(), [n](const Fault& f) { return f.id == n; }),
                               state.faults.end());
        }
        return true;
    });
    return 0;
}

// Writes one line per track and gives an empty string for a medium without tracks. toc prints it
// as it stands, while show splits it again to indent the lines.
std::string describeTracks(const Medium& m)
{
    std::string text;
    for (const Track& t : m.tracks)
        text += format("session %d track %d %s start %ld length %ld\n", t.session, t.number, t.audio ? "audio" : "data",
                       t.start, t.length);
    return text;
}

// Collects the whole report in one string and prints it at the end. It works on the State from
// readState and changes nothing.
int show()
{
    State state = readState();
    std::string text = "state " + stateDir() + "\nspeed " + state.speed + "\n";
    for (const Drive& d : state.drives) {
        int pos = state.position(d);
        std::string aliases = format("/dev/scd%d", pos);
        // /dev/srN is left out of the aliases when it is already the device name printed before
        // them, so it isn't listed twice.
        if (state.deviceName(d) != format("/dev/sr%d", pos))
            aliases += format(", /dev/sr%d", pos);
        text += format("%s %s %s (also %s) '%s' '%s' '%s' %s %dx", d.writer ? "writer" : "reader", d.bus.c_str(),
                       state.deviceName(d).c_str(), aliases.c_str(), d.vendor.c_str(), d.model.c_str(), d.revision.c_str(),
                       d.dvd ? "CD/DVD" : "CD", d.speed);
        if (d.dvd)
            text += format(" DVD %dx", d.dvdSpeed);
        text += d.trayOpen ? ", tray open" : ", tray closed";
        if (d.becomingReady > 0)
            text += format(", becoming ready %d more times", d.becomingReady);
        text += "\n";
        if (!d.autoloadType.empty())
            text += format("  autoload %s, a tray left open closes after %d s\n", d.autoloadType.c_str(), d.autoloadCloseAfter);
        if (!d.medium) {
            text += "  no medium\n";
            continue;
        }
        const Medium& m = *d.medium;
        // Blank is tested first, so a blank medium is reported as blank even if it is marked
        // closed.
        std::string status = m.blank() ? "blank" : m.closed ? "closed" : "appendable";
        text += format("  medium %s, %ld blocks, %s%s, next writable %ld, file %s\n", m.type.c_str(), m.capacity, status.c_str(),
                       m.formatted ? "" : ", unformatted", m.nextWritable(), mediumPath(m).c_str());
        for (const std::string& line : split(describeTracks(m), '\n'))
            if (!line.empty())
                text += "    " + line + "\n";
    }
    if (!state.faults.empty()) {
        text += "faults\n";
        for (const Fault& f : state.faults)
            text += "  " + describeFault(f);
    }
    out(text);
    return 0;
}

// Serves medium-path and toc, which share the lookup and the answer for an empty drive. That
// answer returns 1, so a script can tell it from a mistake in the command, which returns 2.
int mediumInfo(const Words& words, bool pathOnly)
{
    if (words.positional.size() != 1)
        throw UsageError(std::string("usage: vdrive ") + (pathOnly ? "medium-path" : "toc") + " DEVICE");
    State state = readState();
    Drive& drive = needDrive(state, words.positional[0]);
    if (!drive.medium) {
        err("vdrive: no medium in " + drive.bus + "\n");
        return 1;
    }
    if (pathOnly) {
        out(mediumPath(*drive.medium) + "\n");
        return 0;
    }
    const Medium& m = *drive.medium;
    std::string text = format("type %s capacity %ld %s\n", m.type.c_str(), m.capacity, m.blank() ? "blank" : m.closed ? "closed" : "appendable");
    text += describeTracks(m);
    // A blank medium has no lead-out to report, and a closed one has no next block to write, so
    // each line appears only where it applies.
    if (!m.blank())
        text += format("leadout %ld\n", m.leadOut());
    if (!m.closed)
        text += format("next %ld\n", m.nextWritable());
    out(text);
    return 0;
}

int setting(const Words& words)
{
    if (words.positional.size() != 2 || words.positional[0] != "speed")
        throw UsageError("usage: vdrive set speed fast|realistic|FACTOR");
    std::string value = words.positional[1];
    // atof gives 0 for text that is not a number, so this one test refuses unknown words as well
    // as zero and negative factors. The value is stored as typed.
    if (value != "fast" && value != "realistic" && std::atof(value.c_str()) <= 0)
        throw UsageError("speed is fast, realistic or a factor above 0");
    withState([&](State& state) {
        state.speed = value;
        return true;
    });
    return 0;
}

// Removes the files of the media in the drives, then sets drives, faults, speed and the fault
// counter back to their initial values.
int reset()
{
    withState([&](State& state) {
        for (const Drive& d : state.drives)
            if (d.medium)
                discardMediumFiles(*d.medium);
        // The files have to be discarded before this line, because the drives that lead to them
        // are gone after it.
        state = State();
        std::string media = stateDir() + "/media";
        // Sweeps up media files that belong to no drive. A directory that cannot be opened is
        // skipped, and the test for a leading dot keeps "." and ".." out.
        if (DIR* dir = opendir(media.c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    unlink((media + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        return true;
    });
    return 0;
}

}  // namespace

// Runs one command and returns the exit status: 0 for success, 1 for an empty drive in medium-path
// and toc, 2 for a usage error.
int controlMain(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "help" || std::string(argv[1]) == "--help") {
        out(helpText);
        // Help that was asked for is a success; the same text shown because no command was given
        // counts as a usage error.
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    Words words = splitWords(argc, argv, 2);
    try {
        if (command == "add-writer" || command == "add-reader")
            return addDrive(command == "add-writer", words);
        if (command == "remove-drive") {
            if (words.positional.size() != 1)
                throw UsageError("usage: vdrive remove-drive DEVICE");
            withState([&](State& state) {
                Drive& drive = needDrive(state, words.positional[0]);
                if (drive.medium)
                    discardMediumFiles(*drive.medium);
                // A copy is needed because drive refers to an element of the list being changed:
                // remove_if moves elements over one another, and a comparison with drive.bus could
                // then see another drive's id.
                std::string bus = drive.bus;
                state.drives.erase(std::remove_if(state.drives.begin(), state.drives.end(),
                                                  [&](const Drive& d) { return d.bus == bus; }),
                                   state.drives.end());
                return true;
            });
            return 0;
        }
        if (command == "insert")
            return insert(words);
        if (command == "remove")
            return removeMedium(words);
        if (command == "open" || command == "close")
            return tray(command == "open", words);
        if (command == "autoload")
            return autoload(words);
        if (command == "fault")
            return addFault(words);
        if (command == "faults")
            return listFaults();
        if (command == "clear-faults")
            return clearFaults(words);
        if (command == "show")
            return show();
        if (command == "medium-path" || command == "toc")
            return mediumInfo(words, command == "medium-path");
        if (command == "set")
            return setting(words);
        if (command == "reset")
            return reset();
        throw UsageError("unknown command '" + command + "' (vdrive help lists them)");
    } catch (const UsageError& e) {
        err(std::string("vdrive: ") + e.what() + "\n");
        return 2;
    }
}
