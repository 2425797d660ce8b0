/*
 * Models drives, media, tracks and faults, and keeps them in one text file shared between
 * processes. Access goes through withState(), which takes a lock, parses the file, runs the
 * caller's change and writes the result back only if the change returns true. Serialising and
 * parsing mirror each other, so a new field has to be added to both. Medium contents live in
 * separate files whose names are derived from the medium's gen number.
 */
#include "State.h"

#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool Medium::isDvd() const { return startsWith(type, "DVD"); }

bool Medium::erasable() const { return type == "CD-RW" || type == "DVD+RW"; }

// The result is the highest session number on any track, not a tally, and is 0 for a medium
// without tracks.
int Medium::sessionCount() const
{
    int count = 0;
    for (const Track& track : tracks)
        count = std::max(count, track.session);
    return count;
}

long Medium::leadOut() const
{
    long end = 0;
    for (const Track& track : tracks)
        end = std::max(end, track.end());
    return end;
}

long Medium::sessionStart(int session) const
{
    // The first match in list order wins, so the result is the session's lowest address only while
    // tracks are kept in ascending order.
    for (const Track& track : tracks)
        if (track.session == session)
            return track.start;
    return -1;
}

long Medium::lastSessionStart() const
{
    int last = sessionCount();
    return last == 0 ? 0 : sessionStart(last);
}

// Gives the block where the next session may begin, or -1 on a closed medium. On DVD the lead-out
// is rounded up to a multiple of 16, so 100 becomes 112 and 112 stays. On CD a gap is added: a
// lead-out of 1000 gives 12400 after the first session and 7900 after later ones.
long Medium::nextWritable() const
{
    if (closed)
        return -1;
    if (tracks.empty())
        return 0;
    if (isDvd())
        return (leadOut() + 15) / 16 * 16;
    // The lead-out and the next lead-in of a CD session need their room.
    return leadOut() + (sessionCount() == 1 ? 11400 : 6900);
}

int Medium::nextTrackNumber() const
{
    int number = 0;
    for (const Track& track : tracks)
        number = std::max(number, track.number);
    return number + 1;
}

// A part that is absent or not a number counts as 0, so the address accessors never fail.
static int busPart(const std::string& bus, size_t index)
{
    std::vector<std::string> parts = split(bus, ',');
    long value = 0;
    if (index < parts.size() && parseLong(parts[index], value))
        return static_cast<int>(value);
    return 0;
}

int Drive::busNumber() const { return busPart(bus, 0); }
int Drive::target() const { return busPart(bus, 1); }
int Drive::lun() const { return busPart(bus, 2); }

std::string Fault::param(const std::string& key, const std::string& fallback) const
{
    auto it = params.find(key);
    return it == params.end() ? fallback : it->second;
}

long Fault::number(const std::string& key, long fallback) const
{
    long value = 0;
    return parseLong(param(key), value) ? value : fallback;
}

// Reduces the spellings of an address to the one form stored in Drive::bus, so plain string
// comparison works. Anything up to the first colon is dropped and a missing third number becomes
// 0: "ATA:1,0" turns into "1,0,0". An empty result means the text is not an address.
std::string normaliseBus(const std::string& text)
{
    std::string bus = text;
    size_t colon = bus.find(':');
    if (colon != std::string::npos)
        bus = bus.substr(colon + 1);
    std::vector<std::string> parts = split(bus, ',');
    if (parts.size() < 2 || parts.size() > 3)
        return "";
    long numbers[3] = {0, 0, 0};
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parseLong(trim(parts[i]), numbers[i]) || numbers[i] < 0)
            return "";
    return format("%ld,%ld,%ld", numbers[0], numbers[1], numbers[2]);
}

// Accepts a bus address, a configured name or a numbered device path. The pointer refers into the
// drives vector, so adding, removing or sorting drives makes it stale.
Drive* State::find(const std::string& device)
{
    std::string wanted = trim(device);
    std::string bus = normaliseBus(wanted);
    for (Drive& drive : drives) {
        if ((!bus.empty() && drive.bus == bus) || (!drive.name.empty() && drive.name == wanted))
            return &drive;
    }
    // Reached only when no address or name matched, so a drive explicitly named "/dev/sr1" takes
    // precedence over the one at index 1. The number is an index into drives and therefore depends
    // on their current order.
    for (const char* prefix : {"/dev/scd", "/dev/sr"}) {
        long n = 0;
        if (startsWith(wanted, prefix) && parseLong(wanted.substr(strlen(prefix)), n) && n >= 0 &&
            n < static_cast<long>(drives.size()))
            return &drives[static_cast<size_t>(n)];
    }
    return nullptr;
}

// Drives are compared by bus rather than by address in memory, so a copied Drive also finds its
// place. A bus that is not in the list gives 0.
int State::position(const Drive& drive) const
{
    for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i].bus == drive.bus)
            return static_cast<int>(i);
    return 0;
}

std::string State::deviceName(const Drive& drive) const
{
    return drive.name.empty() ? format("/dev/sr%d", position(drive)) : drive.name;
}

void State::sortDrives()
{
    // Comparing numbers instead of the bus text puts target 10 after target 2. The resulting order
    // also decides which /dev/srN an unnamed drive gets.
    std::stable_sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
        if (a.busNumber() != b.busNumber())
            return a.busNumber() < b.busNumber();
        if (a.target() != b.target())
            return a.target() < b.target();
        return a.lun() < b.lun();
    });
}

std::string stateDir()
{
    const char* dir = getenv("ZORVEL_VDRIVE_DIR");
    // A variable that is set but empty counts as unset.
    return dir && *dir ? dir : "/var/lib/Zorvel/vdrive";
}

std::string mediumPath(const Medium& medium)
{
    return format("%s/media/%ld.img", stateDir().c_str(), medium.gen);
}

std::string audioPath(const Medium& medium, int trackNumber)
{
    return format("%s/media/%ld.t%02d.cdda", stateDir().c_str(), medium.gen, trackNumber);
}

// Tries each possible audio track number from 1 to 99 instead of the recorded tracks, so files no
// longer listed in the medium go too. Failures of unlink are ignored, since most numbers normally
// have no file.
void discardMediumFiles(const Medium& medium)
{
    unlink(mediumPath(medium).c_str());
    for (int n = 1; n <= 99; ++n)
        unlink(audioPath(medium, n).c_str());
}

static void makeDirs(const std::string& path)
{
    std::string partial;
    // The prefix grows by one component per round, so parents exist before their children. Results
    // of mkdir are ignored because existing directories are the normal case; a real problem
    // surfaces when StateLock opens its file.
    for (const std::string& part : split(path, '/')) {
        partial += part;
        if (!partial.empty())
            mkdir(partial.c_str(), 0755);
        partial += '/';
    }
}

// --- the state file: one record per line, "type key=value ...", values percent-encoded

namespace {

struct Record {
    std::string type;
    std::map<std::string, std::string> fields;

    std::string get(const std::string& key, const std::string& fallback = "") const
    {
        auto it = fields.find(key);
        return it == fields.end() ? fallback : it->second;
    }
    long num(const std::string& key, long fallback = 0) const
    {
        long value = 0;
        // A number that does not parse gives the fallback just as an absent one does, so a damaged
        // field does not stop the load.
        return parseLong(get(key), value) ? value : fallback;
    }
    bool flag(const std::string& key) const { return num(key) != 0; }
};

// Splitting happens before decoding, so spaces and equals signs encoded inside a value cannot be
// taken for separators. Words without "=" are skipped, and a repeated key keeps its last value.
Record parseRecord(const std::string& line)
{
    Record record;
    std::vector<std::string> words = split(line, ' ');
    record.type = words.empty() ? "" : words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq != std::string::npos)
            record.fields[words[i].substr(0, eq)] = percentDecode(words[i].substr(eq + 1));
    }
    return record;
}

class Line {
public:
    explicit Line(const std::string& type) : text_(type) {}
    Line& add(const std::string& key, const std::string& value)
    {
        text_ += " " + key + "=" + percentEncode(value);
        return *this;
    }
    // Booleans and ints convert to long here, so a flag is stored as 0 or 1, which Record::flag()
    // reads back.
    Line& add(const std::string& key, long value) { return add(key, std::to_string(value)); }
    std::string str() const { return text_ + "\n"; }

private:
    std::string text_;
};

// The order of records matters: each drive precedes its medium, and the medium its tracks, because
// deserialise() attaches the latter two to a drive it has already read.
std::string serialise(const State& state)
{
    std::string text = "vdrive-state 1\n";
    text += Line("settings").add("speed", state.speed).add("next-gen", state.nextGen).add("next-fault", state.nextFaultId).str();
    for (const Drive& d : state.drives) {
        text += Line("drive")
                    .add("bus", d.bus)
                    .add("kind", d.writer ? "writer" : "reader")
                    .add("name", d.name)
                    .add("vendor", d.vendor)
                    .add("model", d.model)
                    .add("revision", d.revision)
                    .add("dvd", d.dvd)
                    .add("speed", d.speed)
                    .add("dvd-speed", d.dvdSpeed)
                    .add("buffer", d.reportsBuffer)
                    .add("tray-open", d.trayOpen)
                    .add("opened-at", d.trayOpenedAt)
                    .add("becoming-ready", d.becomingReady)
                    .add("autoload", d.autoloadType)
                    .add("autoload-capacity", d.autoloadCapacity)
                    .add("autoload-close-after", d.autoloadCloseAfter)
                    .add("autoload-ready", d.autoloadReady)
                    .str();
        if (!d.medium)
            continue;
        const Medium& m = *d.medium;
        text += Line("medium")
                    .add("bus", d.bus)
                    .add("type", m.type)
                    .add("capacity", m.capacity)
                    .add("speed", m.speed)
                    .add("closed", m.closed)
                    .add("formatted", m.formatted)
                    .add("gen", m.gen)
                    .str();
        for (const Track& t : m.tracks)
            text += Line("track")
                        .add("bus", d.bus)
                        .add("number", t.number)
                        .add("session", t.session)
                        .add("start", t.start)
                        .add("length", t.length)
                        .add("audio", t.audio)
                        .add("mode", t.mode)
                        .add("preemp", t.preemp)
                        .str();
    }
    for (const Fault& f : state.faults) {
        Line line("fault");
        line.add("id", f.id).add("kind", f.kind).add("tool", f.tool).add("device", f.device).add("on", f.on);
        line.add("persistent", f.persistent).add("count", f.count);
        // The prefix keeps free-form parameters apart from the fault's own fields, so a parameter
        // called "kind" is stored as "p.kind".
        for (const auto& [key, value] : f.params)
            line.add("p." + key, value);
        text += line.str();
    }
    return text;
}

// Builds the state in one pass. Lines of an unknown type, including the "vdrive-state 1" heading,
// are passed over, and missing fields take the defaults given here. Empty text therefore yields a
// default State.
State deserialise(const std::string& text)
{
    State state;
    for (const std::string& line : split(text, '\n')) {
        Record r = parseRecord(line);
        if (r.type == "settings") {
            state.speed = r.get("speed", "fast");
            state.nextGen = r.num("next-gen", 1);
            state.nextFaultId = static_cast<int>(r.num("next-fault", 1));
        } else if (r.type == "drive") {
            Drive d;
            d.bus = r.get("bus");
            // Anything but "reader" makes a writer, including a record without the field.
            d.writer = r.get("kind") != "reader";
            d.name = r.get("name");
            d.vendor = r.get("vendor");
            d.model = r.get("model");
            d.revision = r.get("revision");
            d.dvd = r.flag("dvd");
            d.speed = static_cast<int>(r.num("speed", 48));
            d.dvdSpeed = static_cast<int>(r.num("dvd-speed", 16));
            d.reportsBuffer = r.flag("buffer");
            d.trayOpen = r.flag("tray-open");
            d.trayOpenedAt = r.num("opened-at");
            d.becomingReady = static_cast<int>(r.num("becoming-ready"));
            d.autoloadType = r.get("autoload");
            d.autoloadCapacity = r.num("autoload-capacity");
            d.autoloadCloseAfter = static_cast<int>(r.num("autoload-close-after", 3));
            d.autoloadReady = static_cast<int>(r.num("autoload-ready", 1));
            state.drives.push_back(d);
        } else if (r.type == "medium" || r.type == "track") {
            // The lookup is repeated for each record because the drives vector may reallocate as
            // drives are appended. Media and tracks whose bus matches no drive are dropped.
            Drive* d = state.find(r.get("bus"));
            if (!d)
                continue;
            if (r.type == "medium") {
                Medium m;
                m.type = r.get("type");
                m.capacity = r.num("capacity");
                m.speed = static_cast<int>(r.num("speed"));
                m.closed = r.flag("closed");
                m.formatted = r.flag("formatted");
                m.gen = r.num("gen");
                // Assigning a whole medium starts with an empty track list; track records that
                // arrive before any medium for that drive are ignored.
                d->medium = m;
            } else if (d->medium) {
                Track t;
                t.number = static_cast<int>(r.num("number", 1));
                t.session = static_cast<int>(r.num("session", 1));
                t.start = r.num("start");
                t.length = r.num("length");
                t.audio = r.flag("audio");
                t.mode = static_cast<int>(r.num("mode", 1));
                t.preemp = r.flag("preemp");
                d->medium->tracks.push_back(t);
            }
        } else if (r.type == "fault") {
            Fault f;
            f.id = static_cast<int>(r.num("id"));
            f.kind = r.get("kind");
            f.tool = r.get("tool", "*");
            f.device = r.get("device", "*");
            f.on = r.get("on", "*");
            f.persistent = r.flag("persistent");
            f.count = static_cast<int>(r.num("count", 1));
            for (const auto& [key, value] : r.fields)
                if (startsWith(key, "p."))
                    f.params[key.substr(2)] = value;
            state.faults.push_back(f);
        }
    }
    return state;
}

// Holds an exclusive lock for the lifetime of the object, waiting until other holders are done.
// The lock sits on a file of its own because writeState() replaces the state file by rename, and a
// lock on the replaced file would no longer guard the new one.
class StateLock {
public:
    StateLock()
    {
        std::string dir = stateDir();
        makeDirs(dir + "/media");
        // Close-on-exec matters here: a program started while the lock is held would otherwise
        // inherit the descriptor and keep the lock after this object is gone.
        fd_ = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::runtime_error(format("cannot open %s/lock: %s", dir.c_str(), strerror(errno)));
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                throw std::runtime_error(format("cannot lock %s/lock: %s", dir.c_str(), strerror(errno)));
        }
    }
    ~StateLock() { close(fd_); }  // closing releases the lock
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_ = -1;
};

// A file that cannot be opened reads as empty text, which is how the very first run, before any
// state was saved, arrives at a default State.
std::string readFile(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "re");
    if (!file)
        return text;
    char buffer[8192];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}

// Called with the lock held, so one fixed temporary name is enough. The old state stays in place
// until the new file has been written and closed successfully.
void writeState(const State& state)
{
    std::string path = stateDir() + "/state";
    std::string temp = path + ".new";
    FILE* file = fopen(temp.c_str(), "we");
    if (!file)
        throw std::runtime_error(format("cannot write %s: %s", temp.c_str(), strerror(errno)));
    std::string text = serialise(state);
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered data may reach the file only at fclose, so its result counts as well. It is tested
    // first so that the file is closed even after a short write.
    ok = fclose(file) == 0 && ok;
    // Replacing the file whole means a reader without the lock never sees half a state.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0)
        throw std::runtime_error(format("cannot write %s: %s", path.c_str(), strerror(errno)));
}

}  // namespace

// The lock spans reading, changing and writing, so updates from concurrent processes cannot
// overwrite each other. The callback must not call withState() or readState(): each opens the lock
// file anew and would wait forever for the lock held here. If the callback returns false or
// throws, nothing is written.
void withState(const std::function<bool(State&)>& change)
{
    StateLock lock;
    State state = deserialise(readFile(stateDir() + "/state"));
    if (change(state))
        writeState(state);
}

// Returns a copy taken under the lock. Changes made to it are not saved, and other processes may
// alter the file as soon as the call returns; updates belong in withState().
State readState()
{
    State snapshot;
    withState([&](State& state) {
        snapshot = state;
        return false;
    });
    return snapshot;
}
