#pragma once
// UserDefaults: the app's typed key-value settings, kept in one JSON file, in place of the
// platform's standard defaults. Thread-safe: every call may come from any thread (one mutex);
// keep one object per file in a process (standard() is the app's).
//
// Storage. A change is seen at once by every reader in the process; the file follows on the
// store's own writer thread, so a setter never waits for the disk (two fsyncs per write, which
// behind another program writing to the same disk took hundreds of milliseconds and held the
// caller, the app's main executor). The writer writes one file at a time with the latest
// contents: the changes that come while a write is under way go together into the next one. Each
// write goes through writeFileAtomically (temporary file, fsync, rename), so after a crash the
// file holds the contents of some write, whole, and never a mix. synchronize() waits for the file
// to hold every change made before it; the store's destruction and the process's normal end write
// what is pending (synchronizeAll(), for an exit that skips the end's handlers). Setting a key to
// the value it holds (but a dictionary or an array) writes nothing. The document is
// {"version":1,"values":{key:{"type":T,"value":V}}} with T one of "bool", "integer", "double",
// "string", "data" (V in base64), "stringArray", "dictionary", "array"; the type tag keeps a
// double 1.0 a double and bytes apart from text.
//
// A file that is not such a document (not JSON, wrong shape, or no file that can be read, such as
// a folder in its place) is treated as empty, and is moved aside to "<file>.corrupt" (replacing an
// older one) with a log line, so the next write does not destroy it unseen. One entry with an unknown type, or a value of another kind than its type
// names, is skipped with a log line; the rest load.
// Temporary files left by a crash during a write are removed at load. A write that fails is
// logged and the values stay set in memory; the next change (or synchronize()) writes again.
//
// Texts are UTF-8; invalid bytes are written to the file as U+FFFD.
//
// Reading follows the platform's conversions: boolForKey, integerForKey and doubleForKey give
// false/0 when the key is missing and convert between numbers, booleans and number texts;
// stringForKey gives texts and the text of numbers; the others give only their own kind.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"

namespace platform {

class UserDefaults {
public:
    using Logger = std::function<void(const std::string& line)>;
    // How the writer puts the document's bytes in the file: writeFileAtomically by default. A
    // test gives one that holds or counts the writes; it throws to report a failure.
    using FileWriter = std::function<void(const std::filesystem::path& file, const Data& bytes)>;

    // Loads `file` (missing: empty). An empty path keeps values in memory only. `logger` gets
    // the notices above (from the writer's thread too); by default they go to standard error.
    explicit UserDefaults(std::filesystem::path file, Logger logger = {}, FileWriter writer = {});
    // Writes what is pending (once more after a failed write), then ends the writer.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The app's store: "Preferences/standard.json" under FileLocations' Application Support
    // directory (in memory only, with a log line, when that cannot be created).
    static UserDefaults& standard();

    const std::filesystem::path& file() const { return file_; }

    bool contains(std::string_view key) const;
    std::vector<std::string> allKeys() const;

    bool boolForKey(std::string_view key) const;  // bool; number != 0; text starting Y/T/1-9
    // The value only when it was stored as a Bool (the platform's `object(forKey:) as? Bool` for
    // a value this app wrote); none when missing or of another kind, with no conversion.
    std::optional<bool> storedBool(std::string_view key) const;
    // The value only when it was stored as a number (integer or double; the platform's
    // `object(forKey:) as? NSNumber` without its Bool); none for texts and other kinds.
    std::optional<double> storedNumber(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;  // number (cut toward zero); bool 1/0; decimal text
    double doubleForKey(std::string_view key) const;         // number; bool 1/0; number text
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
    std::optional<JSON> dictionaryForKey(std::string_view key) const;  // a JSON object
    // A JSON array as it was set (also one set as a string array); its elements are whatever was
    // stored, so callers check their kinds (the platform's `array(forKey:)`).
    std::optional<JSON> arrayForKey(std::string_view key) const;

    // Each returns true when the value was taken (seen at once by readers; the file follows), and
    // false for a value refused. Whether it reached the file is synchronize()'s answer.
    bool setBool(std::string_view key, bool value);
    bool setInteger(std::string_view key, std::int64_t value);
    bool setDouble(std::string_view key, double value);  // NaN and infinities are refused (false)
    bool setString(std::string_view key, std::string_view value);
    bool setData(std::string_view key, const Data& value);
    bool setStringArray(std::string_view key, const std::vector<std::string>& value);
    bool setDictionary(std::string_view key, const JSON& object);  // false unless a JSON object
    bool setArray(std::string_view key, const JSON& array);        // false unless a JSON array
    bool removeObject(std::string_view key);

    // Waits until the file holds every change made before the call: the write under way, then
    // one with the latest contents (a write that failed before is tried again). True when the
    // file holds them (always in memory-only mode); false when that write failed (logged).
    bool synchronize();
    // synchronize() of every store of the process that keeps a file: registered to run at the
    // process's normal end, and called by an exit that skips it (_exit).
    static void synchronizeAll();

private:
    struct Entry;
    using Values = std::map<std::string, std::shared_ptr<const Entry>, std::less<>>;
    bool store(std::string_view key, std::shared_ptr<const Entry> entry);
    void load();
    void log(const std::string& line) const;
    const Entry* findLocked(std::string_view key) const;
    static bool sameValue(const Entry& a, const Entry& b);
    bool wantsWriteLocked() const;
    bool startWriterLocked();  // false when no thread could be had: the caller writes
    void writeLoop();
    void attemptLocked(std::unique_lock<std::mutex>& lock);  // one write; unlocks while it writes
    std::optional<std::string> write(const Values& values);  // the failure's text

    std::filesystem::path file_;
    Logger logger_;
    FileWriter writer_;
    mutable std::mutex mutex_;
    Values values_;  // entries are replaced whole, never changed, so the writer shares them
    // The writer's state, under mutex_. A change counts one more `changes_`; `written_` is the
    // count the file holds and `failed_` the count of the last write that failed (none retried
    // until a later change, a synchronize() or the end asks for it: `retry_`).
    std::uint64_t changes_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t writesBegun_ = 0;
    std::uint64_t writesEnded_ = 0;  // the number of the last write that ended
    bool writing_ = false;
    bool retry_ = false;
    bool ending_ = false;
    bool writerRefused_ = false;
    std::condition_variable wake_;        // the writer: something to write, or the end
    std::condition_variable writeEnded_;  // synchronize(): a write ended
    std::thread thread_;                  // started with the first change
};

}  // namespace platform
