/*
 * Loads and saves one encoded preference record per item; both directions build the key as prefix
 * plus item id, so changing one side alone would leave stored entries unreachable.
 */
#include "VarnuIOS/model/emby/EmbyContentPreferenceStore.h"

#include "Platform/Foundation/UserDefaults.h"

namespace varnu {

namespace {

platform::UserDefaults& store(platform::UserDefaults* defaults) {
    return defaults ? *defaults : platform::UserDefaults::standard();
}

}  // namespace

EmbyContentPlaybackPreference EmbyContentPreferenceStore::preference(std::string_view itemID) const {
    auto data = store(defaults).dataForKey(prefix + std::string(itemID));
    if (!data) return {};
    return EmbyContentPlaybackPreference::decode(*data).value_or(EmbyContentPlaybackPreference{});
}

void EmbyContentPreferenceStore::save(const EmbyContentPlaybackPreference& preference, std::string_view itemID) const {
    const std::string key = prefix + std::string(itemID);
    platform::Data encoded = preference.encoded();
    if (encoded.empty()) {
        // Afterwards the key holds nothing, so the next preference() call takes its no-data path
        // instead of returning the choices saved earlier.
        store(defaults).removeObject(key);
        return;
    }
    store(defaults).setData(key, encoded);
}

}  // namespace varnu
