/*
 * Keeps settings as a map of immutable, type-tagged entries and copies it to disk from a
 * background thread. The constructor loads the file before registering the store; after that a
 * setter builds a new Entry for store(), which swaps it into the map, counts the change and wakes
 * the writer. writeLoop() leaves each write to attemptLocked(), which takes a snapshot under
 * mutex_ and releases the lock while write() runs. The counters changes_, written_ and failed_
 * decide whether a write is due. Getters look entries up under the same mutex and convert them by
 * tag.
 */
#include "Platform/Foundation/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONReaders.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// load() drops an entry whose tag is not listed here. A new kind also needs a case in
// valueFitsType(), and boolForKey(), integerForKey() and doubleForKey() name the tags they do not
// convert.
const char* const kTypes[] = {"bool", "integer", "double", "string", "data", "stringArray", "dictionary", "array"};

// Whether a stored value is of the kind its type tag names: the getters read each kind as it is
// written, so a value of another kind (a file edited by hand or damaged) is skipped at load.
bool valueFitsType(std::string_view type, const JSON& value) {
    if (type == "bool") return value.is_boolean();
    if (type == "integer" || type == "double") return value.is_number();
    if (type == "string") return value.is_string();
    // The decoding here is only a test; the entry keeps the base64 text and dataForKey() decodes
    // it again on each read.
    if (type == "data") return value.is_string() && base64Decode(value.get_ref<const std::string&>());
    if (type == "stringArray") {
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const JSON& e) { return e.is_string(); });
    }
    if (type == "dictionary") return value.is_object();
    return type == "array" && value.is_array();
}

// The stores of the process that keep a file, for synchronizeAll(). Never destroyed: the
// process's end runs synchronizeAll() after static objects may have gone.
struct StoreRegistry {
    // synchronizeAll() holds this mutex while it takes the mutex_ of each store, so code that
    // holds a mutex_ must not take this one: the two orders could deadlock.
    std::mutex mutex;
    std::vector<UserDefaults*> stores;
};

StoreRegistry& storeRegistry() {
    static StoreRegistry* registry = new StoreRegistry;
    return *registry;
}

// Reached only for stores with a file. The exit handler is installed once per process, however
// many stores are made.
void registerStore(UserDefaults* store) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { UserDefaults::synchronizeAll(); }); });
    std::lock_guard lock(storeRegistry().mutex);
    storeRegistry().stores.push_back(store);
}

void unregisterStore(UserDefaults* store) {
    std::lock_guard lock(storeRegistry().mutex);
    auto& stores = storeRegistry().stores;
    stores.erase(std::remove(stores.begin(), stores.end(), store), stores.end());
}

}  // namespace

struct UserDefaults::Entry {
    std::string type;  // one of kTypes
    JSON value;        // data as base64 text
};

UserDefaults::UserDefaults(fs::path file, Logger logger, FileWriter writer)
    : file_(std::move(file)), logger_(std::move(logger)), writer_(std::move(writer)) {
    if (file_.empty()) return;
    load();
    registerStore(this);
}

UserDefaults::~UserDefaults() {
    if (file_.empty()) return;
    // Leaving the registry comes first. synchronizeAll() holds the registry's mutex for its whole
    // run, so this waits for a run under way, and no later one can reach the store while it is
    // being destroyed.
    unregisterStore(this);
    std::unique_lock lock(mutex_);
    ending_ = true;
    retry_ = true;  // a write that failed is tried once more: this is its last chance
    if (thread_.joinable()) {
        wake_.notify_one();
        // The writer needs mutex_ to do its last write and to see ending_, so a join with the lock
        // held would never return.
        lock.unlock();
        thread_.join();
    } else if (wantsWriteLocked()) {
        attemptLocked(lock);  // the writer never started (no thread to be had)
    }
}

void UserDefaults::synchronizeAll() {
    std::lock_guard lock(storeRegistry().mutex);
    for (UserDefaults* store : storeRegistry().stores) store->synchronize();
}

bool UserDefaults::synchronize() {
    if (file_.empty()) return true;
    std::unique_lock lock(mutex_);
    // Only changes counted up to here matter to this call; ones made by other threads while it
    // waits do not prolong it.
    const std::uint64_t target = changes_;
    if (written_ >= target) return true;
    retry_ = true;
    if (!startWriterLocked()) {
        attemptLocked(lock);
        return written_ >= target;
    }
    // A write that began before this call may hold older contents: wait for one begun after it.
    const std::uint64_t begunBefore = writesBegun_;
    wake_.notify_one();
    // Example: write 5 is under way, so begunBefore is 5. If write 5 already covers the target,
    // its success ends the wait. If not, the wait goes on until write 6 has ended, and the return
    // value then tells whether that one succeeded.
    writeEnded_.wait(lock, [&] { return written_ >= target || writesEnded_ > begunBefore; });
    return written_ >= target;
}

// With changes_ 7, written_ 5 and failed_ 7 nothing is due, so a failing disk does not make the
// writer spin. Change 8 or a set retry_ makes a write due again. When written_ has caught up,
// retry_ alone causes none.
bool UserDefaults::wantsWriteLocked() const { return changes_ > written_ && (changes_ > failed_ || retry_); }

// Called with mutex_ held, so a new thread waits at its first lock until the caller lets go. A
// refusal is remembered: later calls return false at once, without another try or another log
// line.
bool UserDefaults::startWriterLocked() {
    if (thread_.joinable()) return true;
    if (writerRefused_) return false;
    try {
        thread_ = std::thread([this] { writeLoop(); });
        return true;
    } catch (const std::system_error& error) {
        writerRefused_ = true;
        log(std::string("UserDefaults: no writer thread (") + error.what() + "); writing on the caller's thread");
        return false;
    }
}

void UserDefaults::writeLoop() {
    ::pthread_setname_np(::pthread_self(), "varnu.defaults");
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition is tested before sleeping, so a change or an end signalled while the
        // writer was busy is not lost. At the end, retry_ allows one more attempt; whether it
        // succeeds or fails, nothing is due afterwards and the loop returns.
        wake_.wait(lock, [&] { return ending_ || wantsWriteLocked(); });
        if (!wantsWriteLocked()) return;  // the end, with nothing (more) to write
        attemptLocked(lock);
    }
}

void UserDefaults::attemptLocked(std::unique_lock<std::mutex>& lock) {
    // Without a writer thread several callers can arrive here together. Each waits its turn and
    // then asks again whether a write is due, since the one before may have covered its change.
    writeEnded_.wait(lock, [&] { return !writing_; });  // one write at a time
    if (!wantsWriteLocked()) return;
    writing_ = true;
    // Cleared before the write, not after it, so that a synchronize() arriving while the lock is
    // released can set it again and get a fresh attempt.
    retry_ = false;
    // Taken under the same lock as the copy of the map, so the number describes exactly the
    // contents being written. Changes made during the write leave changes_ above it and make
    // another write due.
    const std::uint64_t changes = changes_;
    const std::uint64_t number = ++writesBegun_;
    Values values = values_;  // shares the entries: a copy of the map alone
    lock.unlock();
    std::optional<std::string> failure = write(values);
    // Done while mutex_ is free: this may drop the last reference to entries replaced during the
    // write, and freeing them should not hold up readers.
    values.clear();
    if (failure) log("UserDefaults: could not write the settings: " + *failure);
    lock.lock();
    if (failure) {
        failed_ = std::max(failed_, changes);
    } else {
        written_ = std::max(written_, changes);
    }
    writesEnded_ = number;
    writing_ = false;
    writeEnded_.notify_all();
}

// Runs without mutex_, so it must not touch values_ or the counters; it uses the snapshot it is
// given, plus file_ and writer_, which stay as the constructor set them. A failure comes back as
// text instead of an exception, so attemptLocked() can still record the end of the write and wake
// the waiters.
std::optional<std::string> UserDefaults::write(const Values& entries) {
    JSON values = JSON::object();
    for (const auto& [key, entry] : entries) values[key] = JSON{{"type", entry->type}, {"value", entry->value}};
    JSON document = {{"version", 1}, {"values", std::move(values)}};
    // The replace handler matters: with the library's default, one text with invalid UTF-8 would
    // make dump() throw, and this line stands outside the try block.
    std::string text = document.dump(-1, ' ', false, JSON::error_handler_t::replace);
    try {
        Data bytes(text.begin(), text.end());
        if (writer_) {
            writer_(file_, bytes);
        } else {
            writeFileAtomically(file_, bytes);
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

UserDefaults& UserDefaults::standard() {
    // The instance is never deleted, so its destructor does not run; what is pending at a normal
    // exit is written by the handler from registerStore(). The path is assigned only once the
    // directory exists, so after a failure it is still empty and selects memory-only mode.
    static UserDefaults* instance = [] {
        fs::path file;
        try {
            fs::path directory = FileLocations::applicationSupportDirectory() / "Preferences";
            FileLocations::createPrivateDirectory(directory);
            file = directory / "standard.json";
        } catch (const std::exception& error) {
            std::cerr << "UserDefaults: no place for the settings file (" << error.what()
                      << "); settings last only for this run" << std::endl;
        }
        return new UserDefaults(file);
    }();
    return *instance;
}

void UserDefaults::log(const std::string& line) const {
    if (logger_) {
        logger_(line);
    } else {
        std::cerr << line << std::endl;
    }
}

// Fills values_ without taking mutex_, which is sound only because the constructor calls it before
// any other thread can know the store. changes_ stays 0, so loading alone causes no write.
void UserDefaults::load() {
    // Temporary files of a write that never finished: the file itself is intact.
    std::error_code ec;
    // For standard.json the prefix is ".standard.json.tmp-". A folder that cannot be listed gives
    // an empty iteration, not an error.
    std::string prefix = "." + file_.filename().string() + ".tmp-";
    for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
    }

    auto bytes = readFile(file_);
    // Something at the path that reads as no file (a folder) is damage as well: left there, it
    // would refuse every write of the settings.
    if (!bytes && fs::symlink_status(file_, ec).type() == fs::file_type::not_found) return;
    auto document = bytes ? parseJSON(*bytes) : std::nullopt;
    const JSON* values = document ? jsonMember(*document, "values") : nullptr;
    if (!values || !values->is_object()) {
        fs::path aside = file_;
        aside += ".corrupt";
        fs::rename(file_, aside, ec);
        log("UserDefaults: " + file_.string() + " is not a settings document; starting empty" +
            (ec ? std::string(" (could not move it aside: ") + ec.message() + ")" : "; kept as " + aside.string()));
        return;
    }
    for (auto it = values->begin(); it != values->end(); ++it) {
        auto type = readJSONText(it.value(), "type");
        const JSON* value = jsonMember(it.value(), "value");
        // The tag is checked against the list as well as the value against the tag, and one
        // failing entry does not stop the loop.
        const bool known = type && value &&
                           std::find(std::begin(kTypes), std::end(kTypes), *type) != std::end(kTypes) &&
                           valueFitsType(*type, *value);
        if (!known) {
            log("UserDefaults: skipped the unreadable entry \"" + it.key() + "\" of " + file_.string());
            continue;
        }
        values_[it.key()] = std::make_shared<const Entry>(Entry{*type, *value});
    }
}

// Whether `b` would store what `a` holds, byte for byte. A dictionary or an array may hold an
// integer where the other holds the same number as a double, which JSON's comparison takes as equal
// and the file does not: they count as changed. So does a double's sign of zero.
bool UserDefaults::sameValue(const Entry& a, const Entry& b) {
    if (a.type != b.type || a.type == "dictionary" || a.type == "array") return false;
    // 0.0 and -0.0 compare equal but are written differently, so the sign is compared too.
    if (a.type == "double") {
        const double x = a.value.get<double>(), y = b.value.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    return a.value == b.value;
}

// The pointer is good only while the caller holds mutex_: a later store() may replace the entry
// and free it. That is why the getters return copies.
const UserDefaults::Entry* UserDefaults::findLocked(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second.get();
}

// A null entry means removal. An existing entry is replaced, never edited, because a write under
// way may still be reading the old one through its snapshot.
bool UserDefaults::store(std::string_view key, std::shared_ptr<const Entry> entry) {
    std::unique_lock lock(mutex_);
    auto it = values_.find(key);
    if (entry) {
        if (it != values_.end() && sameValue(*it->second, *entry)) return true;  // no change, no write
        if (it != values_.end()) {
            it->second = std::move(entry);
        } else {
            values_.emplace(std::string(key), std::move(entry));
        }
    } else {
        if (it == values_.end()) return true;
        values_.erase(it);
    }
    // In memory-only mode the change is complete here; nothing is counted and no thread is
    // started.
    if (file_.empty()) return true;
    ++changes_;
    if (startWriterLocked()) {
        wake_.notify_one();
    } else {
        attemptLocked(lock);
    }
    return true;
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return findLocked(key) != nullptr;
}

std::vector<std::string> UserDefaults::allKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : values_) keys.push_back(key);
    return keys;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || entry->type == "data" || entry->type == "stringArray" || entry->type == "dictionary" ||
        entry->type == "array")
        return false;
    if (entry->type == "string") {
        // The platform's text truth: after blanks, a sign and leading zeros, "Y", "T" or 1-9.
        std::string_view text = entry->value.get_ref<const std::string&>();
        // Example: " -007" loses the blank, the sign and the zeros, and the 7 makes it true. "no"
        // stops at the n and is false.
        size_t i = text.find_first_not_of(" \t\n\r");
        if (i == std::string_view::npos) return false;
        if (text[i] == '+' || text[i] == '-') ++i;
        while (i < text.size() && text[i] == '0') ++i;
        // Reached by "0", "000" or a lone sign: no character is left to judge, and reading one
        // would go past the end.
        if (i == text.size()) return false;
        char c = text[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return readJSONBool(entry->value).value_or(false);
}

std::optional<bool> UserDefaults::storedBool(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || entry->type != "bool" || !entry->value.is_boolean()) return std::nullopt;
    return entry->value.get<bool>();
}

std::optional<double> UserDefaults::storedNumber(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || (entry->type != "integer" && entry->type != "double") || !entry->value.is_number())
        return std::nullopt;
    return entry->value.get<double>();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || entry->type == "data" || entry->type == "stringArray" || entry->type == "dictionary" ||
        entry->type == "array")
        return 0;
    if (entry->type == "string") {
        const auto& text = entry->value.get_ref<const std::string&>();
        // Exact parsing comes first because a double cannot hold every 64-bit integer:
        // 9007199254740993 would come back as 9007199254740992. Only text that is not a plain
        // integer takes the way through double.
        if (auto exact = parseStrictDecimalInt64(text)) return *exact;
        auto number = readJSONDouble(entry->value);
        if (!number) return 0;
        return readJSONInt64(JSON(*number)).value_or(0);
    }
    return readJSONInt64(entry->value).value_or(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || entry->type == "data" || entry->type == "stringArray" || entry->type == "dictionary" ||
        entry->type == "array")
        return 0;
    return readJSONDouble(entry->value).value_or(0);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry) return std::nullopt;
    // Booleans are spelled "1" and "0", not "true" and "false"; boolForKey() reads both spellings
    // back correctly if they are stored as text.
    if (entry->type == "bool") return std::string(entry->value.get<bool>() ? "1" : "0");
    if (entry->type == "string" || entry->type == "integer" || entry->type == "double")
        return readJSONTextOrNumber(entry->value);
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || entry->type != "data") return std::nullopt;
    return base64Decode(entry->value.get_ref<const std::string&>());
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    // The tag decides, not the contents: an array of texts stored with setArray() gives none here,
    // while arrayForKey() reads both kinds.
    if (!entry || entry->type != "stringArray" || !entry->value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : entry->value) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<JSON> UserDefaults::dictionaryForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || entry->type != "dictionary" || !entry->value.is_object()) return std::nullopt;
    return entry->value;
}

std::optional<JSON> UserDefaults::arrayForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(key);
    if (!entry || (entry->type != "array" && entry->type != "stringArray") || !entry->value.is_array())
        return std::nullopt;
    return entry->value;
}

bool UserDefaults::setBool(std::string_view key, bool value) {
    return store(key, std::make_shared<const Entry>(Entry{"bool", JSON(value)}));
}
bool UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    return store(key, std::make_shared<const Entry>(Entry{"integer", JSON(value)}));
}
bool UserDefaults::setDouble(std::string_view key, double value) {
    // JSON has no form for NaN or infinity. The library would write null, and load() would then
    // skip the entry as not fitting its tag.
    if (!std::isfinite(value)) return false;
    return store(key, std::make_shared<const Entry>(Entry{"double", JSON(value)}));
}
bool UserDefaults::setString(std::string_view key, std::string_view value) {
    return store(key, std::make_shared<const Entry>(Entry{"string", JSON(std::string(value))}));
}
bool UserDefaults::setData(std::string_view key, const Data& value) {
    return store(key, std::make_shared<const Entry>(Entry{"data", JSON(base64Encode(value))}));
}
bool UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
    return store(key, std::make_shared<const Entry>(Entry{"stringArray", JSON(value)}));
}
bool UserDefaults::setDictionary(std::string_view key, const JSON& object) {
    if (!object.is_object()) return false;
    return store(key, std::make_shared<const Entry>(Entry{"dictionary", object}));
}
bool UserDefaults::setArray(std::string_view key, const JSON& array) {
    if (!array.is_array()) return false;
    return store(key, std::make_shared<const Entry>(Entry{"array", array}));
}
bool UserDefaults::removeObject(std::string_view key) { return store(key, nullptr); }

}  // namespace platform
