// The fixed settings: every key of the configuration file that is not an item,
// how its line is applied and how its value is shown.

#include "config/Config.h"

#include "config/Boolean.h"
#include "config/Integer.h"
#include "config/UserDatabase.h"

#include <cstdlib>
#include <functional>

// Ties a key to the code that applies and shows it. Both functions receive the Config as an
// argument and capture only member pointers or constants, so one table serves every instance,
// including one still being constructed. set throws an Exception when it refuses a value, and
// readFile turns that into the report for the line.
struct Config::FixedKey {
    const char* name;
    std::function<void(Config&, const String&)> set;
    // Empty for keys that hold no value of their own (rejected keys, log flags).
    std::function<String(const Config&)> show;
};

namespace {
// Both words are accepted by parseBoolean, so a written flag can be read back.
String onOff(bool value) {
    return String(value ? "on" : "off");
}

// The reverse of parseDeviceList: "0,1,0" and "0,2,0" become "0,1,0;0,2,0". An empty list becomes
// "auto", which adds nothing when read and so gives an empty list again.
String joined(const Config::DeviceList& list) {
    if (list.empty()) {
        return String("auto");
    }
    String text;
    for (const String& entry : list) {
        if (!text.isEmpty()) {
            text.append(';');
        }
        text.append(entry);
    }
    return text;
}
}  // namespace

// Builds the table from small helpers, one for each kind of value, that bind a key to a member
// pointer. A new plain setting needs a field in Config and one line here; write a FixedKey out in
// full only when the value needs a check, a conversion or a side effect.
const std::vector<Config::FixedKey>& Config::fixedKeys() {
    using Field = bool Config::*;
    // A refused value throws inside the parser, before the assignment, so the field keeps what it
    // had. The same holds for number.
    auto flag = [](const char* name, Field field) {
        return FixedKey{name, [field](Config& c, const String& v) { c.*field = parseBoolean(v); },
                        [field](const Config& c) { return onOff(c.*field); }};
    };
    auto number = [](const char* name, int Config::*field) {
        return FixedKey{name, [field](Config& c, const String& v) { c.*field = parseFixedInteger(v); },
                        [field](const Config& c) { return String::valueOf(c.*field); }};
    };
    // Takes the text as it is, including an empty one, which several settings use for "none".
    auto text = [](const char* name, String Config::*field) {
        return FixedKey{name, [field](Config& c, const String& v) { c.*field = v; },
                        [field](const Config& c) { return c.*field; }};
    };
    // The setter adds to the list instead of replacing it; readFile clears the lists before the
    // first line.
    auto devices = [](const char* name, DeviceList Config::*field) {
        return FixedKey{name, [field](Config& c, const String& v) { parseDeviceList(v, c.*field); },
                        [field](const Config& c) { return joined(c.*field); }};
    };
    // A flag that, when on, raises the log threshold to at least level; never lowers it.
    auto logFlag = [](const char* name, int level) {
        return FixedKey{name,
                        [level](Config& c, const String& v) {
                            // parseBoolean stands first so that a bad word is refused even when
                            // the level is already high enough. With logLevel 1, "logVerbose=on"
                            // gives 4 and a following "logRequests=on" leaves it at 4. A logLevel
                            // line further down still overrides both, so the order of lines
                            // matters.
                            if (parseBoolean(v) && c.logSettings.logLevel < level) {
                                c.logSettings.logLevel = level;
                            }
                        },
                        {}};
    };
    // The key stays known only so that its line fails with advice instead of "unknown symbol". The
    // message goes through "%s" so that it is not taken as a format, and without a show function
    // valueText treats the key as nonexistent.
    auto rejected = [](const char* name, const char* message) {
        return FixedKey{name, [message](Config&, const String&) { throw Exception("%s", message); }, {}};
    };

    // Filled on the first call, not during static initialisation, and constant afterwards, so
    // pointers to its entries stay valid. Several names may share a field: "CDwriter" and
    // "cdrecordDevArg" add to CDwriters, and "ftpPubDir" sets exportDir.
    static const std::vector<FixedKey> keys = {
        flag("anonymousUse", &Config::anonymousUse),
        flag("burnManifests", &Config::burnManifests),
        flag("burnProof", &Config::burnProof),
        text("cdrdaoArgs", &Config::cdrdaoArgs),
        text("cdrecordArgs", &Config::cdrecordArgs),
        devices("CDwriters", &Config::CDwriters),
        devices("CDwriter", &Config::CDwriters),
        devices("cdrecordDevArg", &Config::CDwriters),
        devices("CDROMs", &Config::CDROMs),
        devices("CDROM", &Config::CDROMs),
        flag("copySupport", &Config::copySupport),
        FixedKey{"debug", [](Config& c, const String& v) { c.logSettings.debug = v; },
                 [](const Config& c) { return c.logSettings.debug; }},
        text("defaultFilesDir", &Config::defaultFilesDir),
        number("defaultSpeed", &Config::defaultSpeed),
        flag("ejectOnDone", &Config::ejectOnDone),
        flag("ejectOnReservation", &Config::ejectOnReservation),
        text("eMailOnError", &Config::eMailOnError),
        flag("exportArchive", &Config::exportArchive),
        text("exportDir", &Config::exportDir),
        text("ftpPubDir", &Config::exportDir),
        FixedKey{"group",
                 [](Config& c, const String& v) {
                     // Looked up before anything is assigned: an unknown name leaves both group
                     // and gid as they were, so the two keep belonging together.
                     std::optional<gid_t> id = UserDatabase::groupId(v);
                     if (!id) {
                         throw Exception("unknown group: %s", v.c_str());
                     }
                     c.group = v;
                     c.gid = *id;
                 },
                 [](const Config& c) { return c.group; }},
        text("historyFile", &Config::historyFile),
        FixedKey{"homeDir",
                 [](Config& c, const String& v) {
                     c.homeDir = v;
                     // Programs started later find their per-user files there.
                     ::setenv("HOME", v.c_str(), 1);
                 },
                 [](const Config& c) { return c.homeDir; }},
        flag("imageOnTheFly", &Config::imageOnTheFly),
        flag("laser", &Config::laser),
        FixedKey{"logDir", [](Config& c, const String& v) { c.logSettings.logDir = v; },
                 [](const Config& c) { return c.logSettings.logDir; }},
        FixedKey{"logLevel", [](Config& c, const String& v) { c.logSettings.logLevel = parseFixedInteger(v); },
                 [](const Config& c) { return String::valueOf(c.logSettings.logLevel); }},
        logFlag("logRequests", 3),
        logFlag("logVerbose", 4),
        logFlag("logSubProcess", 5),
        number("connectionIdleTimeout", &Config::connectionIdleTimeout),
        text("logoURL", &Config::logoURL),
        number("maxCopies", &Config::maxCopies),
        number("maxMBytesInSpoolDir", &Config::maxMBytesInSpoolDir),
        number("maxMBytesPerSession", &Config::maxMBytesPerSession),
        number("maxOpenConnections", &Config::maxOpenConnections),
        FixedKey{"maxOpenSessions",
                 [](Config& c, const String& v) { c.maxOpenSessions = v.equals("auto") ? 0 : parseFixedInteger(v); },
                 [](const Config& c) { return String::valueOf(c.maxOpenSessions); }},
        number("maxSpeed", &Config::maxSpeed),
        text("mkisofsArgs", &Config::mkisofsArgs),
        flag("MP3decoding", &Config::MP3decoding),
        text("organization", &Config::organization),
        flag("removeSessions", &Config::removeSessions),
        FixedKey{"reservedMBytes",
                 [](Config& c, const String& v) {
                     int megabytes = parseFixedInteger(v);
                     // Values below 10 are raised without an error: "reservedMBytes=3" is stored,
                     // and later shown, as 10.
                     c.reservedMBytes = megabytes < 10 ? 10 : megabytes;
                 },
                 [](const Config& c) { return String::valueOf(c.reservedMBytes); }},
        flag("showUsers", &Config::showUsers),
        text("spoolDir", &Config::spoolDir),
        FixedKey{"statusPortNo",
                 [](Config& c, const String& v) { c.statusPortNo = static_cast<int>(parseFixedLong(v) & 0xFFFF); },
                 [](const Config& c) { return String::valueOf(c.statusPortNo); }},
        number("suspectAfterFailures", &Config::suspectAfterFailures),
        text("tlsCertificate", &Config::tlsCertificate),
        text("tlsKey", &Config::tlsKey),
        FixedKey{"tlsPortNo",
                 [](Config& c, const String& v) { c.tlsPortNo = static_cast<int>(parseFixedLong(v) & 0xFFFF); },
                 [](const Config& c) { return String::valueOf(c.tlsPortNo); }},
        FixedKey{"user",
                 [](Config& c, const String& v) {
                     // As for the group: the lookup comes first, so user and uid change together
                     // or not at all.
                     std::optional<uid_t> id = UserDatabase::userId(v);
                     if (!id) {
                         throw Exception("unknown user: %s", v.c_str());
                     }
                     c.user = v;
                     c.uid = *id;
                 },
                 [](const Config& c) { return c.user; }},
        flag("verify", &Config::verify),
        number("waitForCD", &Config::waitForCD),
        number("writerSilenceTimeout", &Config::writerSilenceTimeout),
        rejected("imageFile", "now internal, remove line"),
        rejected("mkisofsMArg", "now internal, remove line"),
        rejected("speed", "use defaultSpeed and maxSpeed"),
        rejected("maxStoreMBs", ": use maxMBytesInSpoolDir (see Zorvel/config.eg)"),
    };
    return keys;
}

// Compares names exactly, one after the other. The result points into the static table, so callers
// may keep it; null means the name is no fixed setting.
const Config::FixedKey* Config::fixedKey(const String& name) {
    for (const FixedKey& key : fixedKeys()) {
        if (name.equals(key.name)) {
            return &key;
        }
    }
    return nullptr;
}

// The item table is asked first, so an item would hide a fixed setting of the same name. A value
// that cannot be parsed throws before the item is touched: the old value and isDefault remain, and
// the guard releases the lock.
void Config::set(const String& name, const String& value) {
    {
        std::lock_guard<std::mutex> guard(itemsLock_);
        int index = findLocked(name);
        if (index >= 0) {
            // The value keeps the class of the item's built-in default.
            ConfigItem& item = items_[index];
            if (item.value->instanceOf("Boolean")) {
                item.value = std::make_unique<Boolean>(parseBoolean(value));
            } else if (item.value->instanceOf("Integer")) {
                item.value = std::make_unique<Integer>(parseInteger(value));
            } else {
                item.value = std::make_unique<String>(value);
            }
            // Cleared even when the file repeats the built-in value, because what counts is that
            // the value was given.
            item.isDefault = false;
            return;
        }
    }
    if (const FixedKey* key = fixedKey(name)) {
        // Runs after the lock is released. The setters write plain fields, which itemsLock_ does
        // not cover, and the user and group lookups would otherwise hold up threads that read
        // items.
        key->set(*this, value);
        return;
    }
    throw Exception("unknown symbol");
}

// Follows the same order as set(), items first. It takes itemsLock_ itself, so callers must not
// hold it.
String Config::valueText(const String& name) const {
    {
        std::lock_guard<std::mutex> guard(itemsLock_);
        int index = findLocked(name);
        if (index >= 0) {
            // Valid only under the lock, since set() replaces the object; the text is therefore
            // made before the block ends.
            const Object& value = *items_[index].value;
            if (value.instanceOf("Boolean")) {
                // The cast relies on the instanceOf test above. Flags go through onOff so that
                // items and fixed flags are written alike.
                return onOff(static_cast<const Boolean&>(value).value);
            }
            return value.toString();
        }
    }
    const FixedKey* key = fixedKey(name);
    // Calling an empty std::function would throw std::bad_function_call, so keys without show are
    // refused here along with unknown names.
    if (key == nullptr || !key->show) {
        throw Exception(emptyString.append(name).append(" does not exist"));
    }
    return key->show(*this);
}
