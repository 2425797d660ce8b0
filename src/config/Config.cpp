/*
 * Holds the daemon's settings and the one installed instance that other code reaches through
 * Config::get. The constructor derives the file paths, fills the item table with defaults and then
 * reads the file, so a failed read still leaves a usable object. Items are kept sorted by name and
 * looked up by binary search, and itemsLock_ guards both them and the stored error. Replacing the
 * installed instance is serialized by a lock of its own, while readers only load an atomic
 * pointer.
 */
#include "config/Config.h"

#include "config/Boolean.h"
#include "config/Integer.h"
#include "config/UserDatabase.h"
#include "lang/Log.h"

#include <atomic>
#include <cstdlib>

namespace {
// The installed instance lives until it is replaced: detached connection threads
// may still read it while static objects are destroyed at exit.
union InstanceHolder {
    std::unique_ptr<Config> owner;
    InstanceHolder() : owner() {}
    // A union does not destroy its members by itself, so this empty destructor keeps the instance
    // alive at exit. Assigning to owner still deletes the instance it held before.
    ~InstanceHolder() {}
};

InstanceHolder& holder() {
    static InstanceHolder instance;
    return instance;
}

// Readers go through this pointer without a lock; holder() owns the object it points to.
std::atomic<Config*> current{nullptr};
std::mutex installLock;
}  // namespace

Config::Config(const String& file) : configFile(file) {
    int slash = configFile.lastIndexOf('/');
    // "/etc/Zorvel/config" gives "/etc/Zorvel/". Without a slash the directory is empty, and the
    // files below are then relative to the working directory.
    configDir = slash >= 0 ? configFile.substring(0, slash + 1) : String();
    accountsFile = String(configDir).append("accounts");
    greetingFile = String(configDir).append("greeting");
    reservationFile = String(configDir).append("waitForCD");
    logSettings.logDir = "/var/log/Zorvel";
    // The defaults must be in place before read() starts, because setting an item that is not in
    // the table throws.
    addDefaultItems();
    setDefaultIds();
    try {
        read();
    } catch (const Exception&) {
        // Kept as the configuration error; the log is usually not open yet.
    }
}

Config::~Config() = default;

String Config::configFileFromEnvironment() {
    const char* file = std::getenv("ZorvelConfig");
    return String(file != nullptr ? file : "/etc/Zorvel/config");
}

std::unique_ptr<Config> Config::fromEnvironment() {
    return std::make_unique<Config>(configFileFromEnvironment());
}

Config& Config::get() {
    Config* config = current.load(std::memory_order_acquire);
    if (config == nullptr) {
        throw Exception("no configuration installed");
    }
    // The reference is good only until install puts another instance in place, as that deletes
    // this one.
    return *config;
}

bool Config::isInstalled() {
    return current.load(std::memory_order_acquire) != nullptr;
}

void Config::install(std::unique_ptr<Config> config) {
    std::lock_guard<std::mutex> guard(installLock);
    // The log must leave the old settings before they are destroyed.
    Log::get().setSettings(config ? &config->logSettings : nullptr);
    // Publishing comes before the move below, which deletes the old instance, so that get() no
    // longer hands out the old one by then. The release store pairs with the acquire load in
    // get(): whoever sees the pointer also sees the finished object. A null config makes get()
    // throw again.
    current.store(config.get(), std::memory_order_release);
    holder().owner = std::move(config);
}

void Config::addDefaultItems() {
    // The type chosen here is binding: the typed getters and setters throw when an item holds
    // another one. The order of the calls is free, since add sorts by name.
    auto flag = [this](const char* name, bool value) { add(ConfigItem(name, std::make_unique<Boolean>(value))); };
    auto number = [this](const char* name, int value) { add(ConfigItem(name, std::make_unique<Integer>(value))); };
    auto text = [this](const char* name, const char* value) { add(ConfigItem(name, std::make_unique<String>(value))); };
    flag("audioCDSupport", true);
    flag("cdrdao", false);
    text("cdrdaoPath", "cdrdao");
    text("cdrecordPath", "cdrecord");
    text("DVDplusRW_formatPath", "dvd+rw-format");
    number("gracetime", 9);
    text("growisofsPath", "growisofs");
    number("maxVerifySpeed", 64);
    text("mkisofsPath", "mkisofs");
    text("mpg123Path", "mpg123");
    text("ogg123Path", "ogg123");
    flag("overburnSupport", false);
    text("overburnSupportArgs", "-dao -overburn");
    number("portNo", 12411);
    flag("simulation", false);
    text("soxPath", "sox");
    flag("useUTF8", false);
    text("PlovikDir", "Plovik");
}

void Config::setDefaultIds() {
    // Without the service's own group and user the daemon falls back to id 0.
    if (std::optional<gid_t> id = UserDatabase::groupId(group)) {
        gid = *id;
    } else {
        gid = 0;
        group = UserDatabase::groupName(0);
    }
    if (std::optional<uid_t> id = UserDatabase::userId(user)) {
        uid = *id;
    } else {
        uid = 0;
        // The name is changed together with the id so that the two keep describing the same
        // account.
        user = UserDatabase::userName(0);
    }
}

// --- item table ------------------------------------------------------------------------

int Config::findLocked(const String& name) const {
    // The caller must hold itemsLock_, and items_ must be sorted by compareTo. With 18 items the
    // first probe is index (0 + 17) / 2 = 8; an empty table gives high = -1 and skips the loop.
    int low = 0;
    int high = static_cast<int>(items_.size()) - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = items_[middle].name.compareTo(name);
        if (order == 0) {
            return middle;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}

const ConfigItem& Config::itemLocked(const String& name) const {
    int index = findLocked(name);
    if (index < 0) {
        throw Exception(emptyString.append(name).append(" does not exist"));
    }
    return items_[index];
}

ConfigItem& Config::itemLocked(const String& name) {
    // Casting const away is allowed because this overload runs on a non-const object.
    return const_cast<ConfigItem&>(std::as_const(*this).itemLocked(name));
}

int Config::find(const String& name) const {
    // The mutex is not recursive, so code already holding it must use the Locked methods instead
    // of this one. The index returned can be outdated by a later add, which shifts the items
    // behind the new one.
    std::lock_guard<std::mutex> guard(itemsLock_);
    return findLocked(name);
}

int Config::require(const String& name) const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    const ConfigItem& item = itemLocked(name);
    // The items lie next to each other in the vector, so the distance from its start is the index.
    return static_cast<int>(&item - items_.data());
}

int Config::add(ConfigItem item) {
    std::lock_guard<std::mutex> guard(itemsLock_);
    if (findLocked(item.name) >= 0) {
        throw Exception(emptyString.append(item.name).append(" already exists"));
    }
    std::size_t index = 0;
    // Stops at the first name that sorts after the new one: adding "b" to "a" and "c" gives index
    // 1. This keeps the order findLocked depends on.
    while (index < items_.size() && items_[index].name.compareTo(item.name) <= 0) {
        ++index;
    }
    // Set whatever the caller passed; only the setters clear it.
    item.isDefault = true;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return static_cast<int>(index);
}

String Config::getActiveValue(const String& name) const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    const ConfigItem& item = itemLocked(name);
    // The check must precede the cast, which is unchecked itself.
    if (!item.value->instanceOf("String")) {
        throw Exception("invalid item in getActiveValue");
    }
    return String(static_cast<const String&>(*item.value));
}

int Config::getActiveInt(const String& name) const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    const ConfigItem& item = itemLocked(name);
    if (!item.value->instanceOf("Integer")) {
        throw Exception("invalid item in getActiveInt");
    }
    return static_cast<const Integer&>(*item.value).value;
}

bool Config::getActiveBoolean(const String& name) const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    const ConfigItem& item = itemLocked(name);
    if (!item.value->instanceOf("Boolean")) {
        throw Exception("invalid item in getActiveBoolean");
    }
    return static_cast<const Boolean&>(*item.value).value;
}

bool Config::isDefault(const String& name) const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    return itemLocked(name).isDefault;
}

void Config::setActiveValue(const String& name, const String& value) {
    std::lock_guard<std::mutex> guard(itemsLock_);
    ConfigItem& item = itemLocked(name);
    if (!item.value->instanceOf("String")) {
        throw Exception("invalid item in setActiveValue");
    }
    item.value = std::make_unique<String>(value);
    // Set even when the new value equals the default: setting maxVerifySpeed to 64 through
    // setActiveInt likewise makes it count as configured. A missing item or a wrong type throws
    // before anything has changed.
    item.isDefault = false;
}

void Config::setActiveInt(const String& name, int value) {
    std::lock_guard<std::mutex> guard(itemsLock_);
    ConfigItem& item = itemLocked(name);
    if (!item.value->instanceOf("Integer")) {
        throw Exception("invalid item in setActiveInt");
    }
    item.value = std::make_unique<Integer>(value);
    item.isDefault = false;
}

std::vector<std::pair<String, String>> Config::itemTexts() const {
    // Held for the whole loop, so the texts show one state of the table, in name order.
    std::lock_guard<std::mutex> guard(itemsLock_);
    std::vector<std::pair<String, String>> texts;
    texts.reserve(items_.size());
    for (const ConfigItem& item : items_) {
        texts.emplace_back(item.name, item.value->toString());
    }
    return texts;
}

// --- configuration error ------------------------------------------------------------------

bool Config::hasError() const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    return error_.has_value();
}

std::optional<Exception> Config::error() const {
    std::lock_guard<std::mutex> guard(itemsLock_);
    // Returned as a copy, so it stays valid after setError or clearError.
    return error_;
}

void Config::setError(const Exception& error) {
    std::lock_guard<std::mutex> guard(itemsLock_);
    // A later error replaces the earlier one.
    error_ = error;
}

void Config::clearError() {
    std::lock_guard<std::mutex> guard(itemsLock_);
    error_.reset();
}
