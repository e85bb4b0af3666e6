#include "Platform/Foundation/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONReaders.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

const char* const kTypes[] = {"bool", "integer", "double", "string", "data", "stringArray", "dictionary", "array"};

// Whether a stored value is of the kind its type tag names: the getters read each kind as it is
// written, so a value of another kind (a file edited by hand or damaged) is skipped at load.
bool valueFitsType(std::string_view type, const JSON& value) {
    if (type == "bool") return value.is_boolean();
    if (type == "integer" || type == "double") return value.is_number();
    if (type == "string") return value.is_string();
    if (type == "data") return value.is_string() && base64Decode(value.get_ref<const std::string&>());
    if (type == "stringArray") {
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const JSON& e) { return e.is_string(); });
    }
    if (type == "dictionary") return value.is_object();
    return type == "array" && value.is_array();
}

}  // namespace

struct UserDefaults::Entry {
    std::string type;  // one of kTypes
    JSON value;        // data as base64 text
};

UserDefaults::UserDefaults(fs::path file, Logger logger) : file_(std::move(file)), logger_(std::move(logger)) {
    if (!file_.empty()) load();
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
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

void UserDefaults::load() {
    // Temporary files of a write that never finished: the file itself is intact.
    std::error_code ec;
    std::string prefix = "." + file_.filename().string() + ".tmp-";
    for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
    }

    auto bytes = readFile(file_);
    if (!bytes) return;
    auto document = parseJSON(*bytes);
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
        const bool known = type && value &&
                           std::find(std::begin(kTypes), std::end(kTypes), *type) != std::end(kTypes) &&
                           valueFitsType(*type, *value);
        if (!known) {
            log("UserDefaults: skipped the unreadable entry \"" + it.key() + "\" of " + file_.string());
            continue;
        }
        auto entry = std::make_unique<Entry>();
        entry->type = *type;
        entry->value = *value;
        values_[it.key()] = std::move(entry);
    }
}

bool UserDefaults::persistLocked() {
    if (file_.empty()) return true;
    JSON values = JSON::object();
    for (const auto& [key, entry] : values_) values[key] = JSON{{"type", entry->type}, {"value", entry->value}};
    JSON document = {{"version", 1}, {"values", std::move(values)}};
    std::string text = document.dump(-1, ' ', false, JSON::error_handler_t::replace);
    try {
        writeFileAtomically(file_, Data(text.begin(), text.end()));
        return true;
    } catch (const std::exception& error) {
        log(std::string("UserDefaults: could not write the settings: ") + error.what());
        return false;
    }
}

const UserDefaults::Entry* UserDefaults::findLocked(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second.get();
}

bool UserDefaults::store(std::string_view key, std::unique_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    if (entry) {
        values_[std::string(key)] = std::move(entry);
    } else {
        auto it = values_.find(key);
        if (it == values_.end()) return true;
        values_.erase(it);
    }
    return persistLocked();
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
        size_t i = text.find_first_not_of(" \t\n\r");
        if (i == std::string_view::npos) return false;
        if (text[i] == '+' || text[i] == '-') ++i;
        while (i < text.size() && text[i] == '0') ++i;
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
    return store(key, std::make_unique<Entry>(Entry{"bool", JSON(value)}));
}
bool UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    return store(key, std::make_unique<Entry>(Entry{"integer", JSON(value)}));
}
bool UserDefaults::setDouble(std::string_view key, double value) {
    if (!std::isfinite(value)) return false;
    return store(key, std::make_unique<Entry>(Entry{"double", JSON(value)}));
}
bool UserDefaults::setString(std::string_view key, std::string_view value) {
    return store(key, std::make_unique<Entry>(Entry{"string", JSON(std::string(value))}));
}
bool UserDefaults::setData(std::string_view key, const Data& value) {
    return store(key, std::make_unique<Entry>(Entry{"data", JSON(base64Encode(value))}));
}
bool UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
    return store(key, std::make_unique<Entry>(Entry{"stringArray", JSON(value)}));
}
bool UserDefaults::setDictionary(std::string_view key, const JSON& object) {
    if (!object.is_object()) return false;
    return store(key, std::make_unique<Entry>(Entry{"dictionary", object}));
}
bool UserDefaults::setArray(std::string_view key, const JSON& array) {
    if (!array.is_array()) return false;
    return store(key, std::make_unique<Entry>(Entry{"array", array}));
}
bool UserDefaults::removeObject(std::string_view key) { return store(key, nullptr); }

}  // namespace platform
