#pragma once
// UserDefaults: the app's typed key-value settings, kept in one JSON file, in place of the
// platform's standard defaults. Thread-safe: every call may come from any thread (one mutex);
// keep one object per file in a process (standard() is the app's).
//
// Storage. Every change is written at once with writeFileAtomically (temporary file, fsync,
// rename), so after a crash the file holds the state before or after the change, and a new
// object on the same file sees every value set before. The document is
// {"version":1,"values":{key:{"type":T,"value":V}}} with T one of "bool", "integer", "double",
// "string", "data" (V in base64), "stringArray", "dictionary", "array"; the type tag keeps a
// double 1.0 a double and bytes apart from text.
//
// A file that is not such a document (not JSON, wrong shape) is treated as empty, and is moved
// aside to "<file>.corrupt" (replacing an older one) with a log line, so the next write does not
// destroy it unseen. One entry with an unknown type, or a value of another kind than its type
// names, is skipped with a log line; the rest load.
// Temporary files left by a crash during a write are removed at load. A write that fails is
// logged and the setter returns false; the value stays set in memory for this run.
//
// Texts are UTF-8; invalid bytes are written to the file as U+FFFD.
//
// Reading follows the platform's conversions: boolForKey, integerForKey and doubleForKey give
// false/0 when the key is missing and convert between numbers, booleans and number texts;
// stringForKey gives texts and the text of numbers; the others give only their own kind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"

namespace platform {

class UserDefaults {
public:
    using Logger = std::function<void(const std::string& line)>;

    // Loads `file` (missing: empty). An empty path keeps values in memory only. `logger` gets
    // the notices above; by default they go to standard error.
    explicit UserDefaults(std::filesystem::path file, Logger logger = {});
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

    // Each returns true when the change reached the file (always true in memory-only mode).
    bool setBool(std::string_view key, bool value);
    bool setInteger(std::string_view key, std::int64_t value);
    bool setDouble(std::string_view key, double value);  // NaN and infinities are refused (false)
    bool setString(std::string_view key, std::string_view value);
    bool setData(std::string_view key, const Data& value);
    bool setStringArray(std::string_view key, const std::vector<std::string>& value);
    bool setDictionary(std::string_view key, const JSON& object);  // false unless a JSON object
    bool setArray(std::string_view key, const JSON& array);        // false unless a JSON array
    bool removeObject(std::string_view key);

private:
    struct Entry;
    bool store(std::string_view key, std::unique_ptr<Entry> entry);
    bool persistLocked();
    void load();
    void log(const std::string& line) const;
    const Entry* findLocked(std::string_view key) const;

    std::filesystem::path file_;
    Logger logger_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> values_;
};

}  // namespace platform
