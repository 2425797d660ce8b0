#pragma once

#include "config/ConfigItem.h"
#include "lang/Exception.h"
#include "lang/LogSettings.h"
#include "lang/String.h"

#include <sys/types.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The daemon's configuration: typed items in a table sorted by name, read through
// getActiveValue / getActiveInt / getActiveBoolean, and fixed settings as public
// fields. Built explicitly by start-up (or a test) and installed as the one instance;
// nothing is read during static initialisation.
//
// Threads: the item table and the stored error are guarded by a lock, and the
// accessors hand out copies, so a reload in a page request cannot pull a text from
// under a connection thread. The fixed fields are written only while a file is read
// (construction, reload) and are read without a lock.
class Config {
public:
    // Device lists hold this many entries at most.
    static constexpr int maxDevices = 10;
    using DeviceList = std::vector<String>;

    // Takes its defaults, derives the file names from configFile, falls back to the
    // ids 0 when the default user or group is missing, and reads the file, writing
    // the default files first when they are missing. Never throws: a failure of the
    // read is kept as the configuration error.
    explicit Config(const String& configFile);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The value of the environment variable "ZorvelConfig", else "/etc/Zorvel/config".
    static String configFileFromEnvironment();
    static std::unique_ptr<Config> fromEnvironment();

    // The installed configuration. Throws Exception "no configuration installed"
    // before start-up (or a test) has installed one.
    static Config& get();
    static bool isInstalled();
    // Installs config as the process-wide instance and hands its LogSettings to
    // the log; the previous instance is destroyed. Only for start-up and tests:
    // references to the previous instance become invalid.
    static void install(std::unique_ptr<Config> config);

    // --- item table ------------------------------------------------------------
    // Index of the item named exactly name, -1 when there is none.
    int find(const String& name) const;
    // As find; throws Exception "<name> does not exist" when there is none.
    int require(const String& name) const;
    // Inserts in name order with isDefault true and returns the index; throws
    // Exception "<name> already exists".
    int add(ConfigItem item);

    // Each throws "<name> does not exist", or "invalid item in getActive..." when the
    // item holds another class of value.
    String getActiveValue(const String& name) const;
    int getActiveInt(const String& name) const;
    bool getActiveBoolean(const String& name) const;
    // Whether the item still has its built-in value. Throws "<name> does not exist".
    bool isDefault(const String& name) const;

    // For the reload, which replaces program names by resolved paths and sets values
    // it detects: the value changes and isDefault becomes false. Throws as the getters
    // ("invalid item in setActiveValue" / "invalid item in setActiveInt").
    void setActiveValue(const String& name, const String& value);
    void setActiveInt(const String& name, int value);
    // Name and toString() text of every item, in table order.
    std::vector<std::pair<String, String>> itemTexts() const;

    // --- reading -------------------------------------------------------------------
    // Creates missing default files, then reads configFile line by line. The first
    // failing line becomes the configuration error
    //   error in <file>: line <n>: "<name>=<value>": <message>
    // (logged at level 1); later lines are still applied. Any failure is stored as
    // the configuration error and thrown.
    void read();
    // Applies one assignment. Throws Exception with the line's message
    // ("unknown symbol", "invalid boolean", ...).
    void set(const String& name, const String& value);
    // Splits one line of the file into name and value; a comment or an empty line
    // gives two empty texts.
    static void splitLine(const String& line, String& name, String& value);

    // Throws "invalid boolean".
    static bool parseBoolean(const String& text);
    // Number of an Integer item. Throws "invalid integer <text>", also for numbers
    // outside the 32-bit range.
    static int parseInteger(const String& text);
    // Number of a fixed setting (strtol: leading white space and a sign allowed).
    // Throws "invalid integer value", also outside the range of int.
    static int parseFixedInteger(const String& text);
    // Appends the entries "bus,target,lun;..." to list; "auto" leaves it alone.
    // Throws "invalid value" for a malformed entry or one beyond maxDevices;
    // the entries before it stay.
    static void parseDeviceList(const String& text, DeviceList& list);

    // The current value of an item or fixed setting as the configuration file writes
    // it (flags "on"/"off", device lists joined by ";" or "auto"). Throws
    // "<name> does not exist" for other names, rejected keys and the log flags.
    String valueText(const String& name) const;

    // --- generated files and page -------------------------------------------------------
    // Failures: "can't create configFile %s" / "can't create %s".
    void writeConfigFile() const;
    void writeGreetingFile() const;
    void writeReservationFile() const;
    // The configuration as the HTML page (built afresh on every call).
    String html() const;

    // --- configuration error -------------------------------------------------------------
    bool hasError() const;
    // A copy of the stored error (message and hint), if any.
    std::optional<Exception> error() const;
    void setError(const Exception& error);
    void clearError();

    // Rereads the file and checks the installation; records the first failure as
    // the configuration error instead of throwing. Defined with the environment
    // checks in their own source file.
    void reload();

    // --- settings without a key ----------------------------------------------------------
    String configFile;
    String configDir;  // configFile up to its last "/", empty for a bare file name
    String accountsFile;
    String greetingFile;
    String reservationFile;
    uid_t uid = 0;
    gid_t gid = 0;
    // Set by start-up when the switch to the service user and group failed; every
    // reload then reports it as the configuration error.
    String privilegeError;
    String setSchedulerPath = "/usr/bin/setScheduler";
    String verifyPath = "/usr/bin/Kestrify";

    // Tool versions, filled by the reload.
    String cdrecordVersion = "cdrecord";
    String mkisofsVersion = "mkisofs";
    String mpg123Version;
    String ogg123Version;
    String soxVersion;
    // What really runs, for the about page: "wodim 1.1.11" behind cdrecord's
    // compatibility line, "genisoimage 1.1.11" behind mkisofs's.
    String cdrecordProgram;
    String mkisofsProgram;

    // Device tables, filled by the reload's detection; entry i belongs to writer i
    // (CDwriters[i]) or reader i (CDROMs[i]). An empty text means none.
    std::array<String, maxDevices> writerRawDevice;
    std::array<String, maxDevices> writerType;
    std::array<bool, maxDevices> writerInquired{};
    std::array<String, maxDevices> imageFile;
    std::array<String, maxDevices> readerRawDevice;
    std::array<String, maxDevices> readerType;

    // --- fixed settings --------------------------------------------------------------------
    // logLevel, debug and logDir live here; the log reads them.
    LogSettings logSettings;

    bool anonymousUse = true;
    bool burnProof = false;
    // Data burns record the SHA-256 of every file in the job history.
    bool burnManifests = true;
    String cdrdaoArgs = "--source-driver generic-mmc-raw --driver generic-mmc";
    String cdrecordArgs;
    DeviceList CDwriters;  // empty: detected
    DeviceList CDROMs;     // empty: detected
    bool copySupport = true;
    String defaultFilesDir = "/etc/Zorvel/default_files";
    int defaultSpeed = 4;
    bool ejectOnDone = true;
    bool ejectOnReservation = true;
    String eMailOnError;  // empty: none
    bool exportArchive = true;
    String exportDir = "/etc/Zorvel/export";
    String group = "cdwriter";
    // The job history's SQLite file; empty: history.db in logDir.
    String historyFile;
    String homeDir = "/home/Zorvel";
    bool imageOnTheFly = true;
    bool laser = true;
    String logoURL;  // empty: none
    int maxCopies = 10;
    int maxMBytesInSpoolDir = 1600;
    int maxMBytesPerSession = 800;
    int maxOpenConnections = 10;
    int maxOpenSessions = 0;  // 0: computed by the reload
    int maxSpeed = 8;
    String mkisofsArgs;
    bool MP3decoding = true;
    String organization = "unknown";
    bool removeSessions = false;
    int reservedMBytes = 10;
    bool showUsers = true;
    String spoolDir = "/var/spool/Zorvel";
    int statusPortNo = 0;  // 0: no status server
    // A writer whose last this many jobs failed is shown as suspect; 0: never.
    int suspectAfterFailures = 3;
    // The TLS port serves the writer protocol and HTTPS with this certificate (chain)
    // and key, both PEM files; 0 or an empty name: no TLS port.
    int tlsPortNo = 0;
    String tlsCertificate;
    String tlsKey;
    String user = "cdwriter";
    bool verify = true;
    int waitForCD = 10;
    // Seconds a protocol connection may wait between commands; 0: no limit.
    int connectionIdleTimeout = 1800;
    // Seconds a writing tool (cdrecord, mkisofs streaming into it) may print nothing
    // before it counts as hung and is stopped; 0: no limit.
    int writerSilenceTimeout = 600;

private:
    struct FixedKey;
    static const std::vector<FixedKey>& fixedKeys();
    static const FixedKey* fixedKey(const String& name);

    // The strtol rule of parseFixedInteger, for the full range of long.
    static long parseFixedLong(const String& text);

    enum class Mode { file, page };
    std::string writeSections(Mode mode) const;
    void readFile();
    void addDefaultItems();
    void setDefaultIds();

    // Callers hold itemsLock_.
    int findLocked(const String& name) const;
    const ConfigItem& itemLocked(const String& name) const;
    ConfigItem& itemLocked(const String& name);

    mutable std::mutex itemsLock_;  // guards items_ and error_
    std::vector<ConfigItem> items_;
    std::optional<Exception> error_;
};
