/*
 * Turns raw bytes into a JSON document and pulls checked values out of it, throwing a
 * DecodingError at the first mismatch instead of substituting a default. Callers parse once, then
 * walk the tree, passing down the path of the value they hold. The member functions go through
 * requiredMember first, so presence and null are settled before the type is tested.
 */
#include "VarnuIOS/catalog/private/TypedJSON.h"

#include <string_view>

#include "VarnuIOS/model/catalog/CatalogJSON.h"

namespace varnu::detail {

using platform::DecodingError;
using platform::JSON;

JSON decodeJSONDocument(std::span<const std::uint8_t> bytes) {
    // The view borrows `bytes` without copying them, so they must stay valid until parsing
    // returns.
    auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) throw DecodingError(DecodingError::Kind::dataCorrupted, "");
    return std::move(*parsed);
}

// The result refers into `value`, so the document must outlive it; a temporary document would
// leave it dangling.
const JSON& requiredMember(const JSON& value, std::string_view key, const std::string& path) {
    // Tested before the lookup because find on a non-object just yields end(), which would be
    // reported as a missing key.
    if (!value.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    auto found = value.find(key);
    if (found == value.end()) throw DecodingError(DecodingError::Kind::keyNotFound, memberPath(path, key));
    if (found->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, memberPath(path, key));
    return *found;
}

std::string decodeText(const JSON& value, const std::string& path) {
    if (!value.is_string()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    return value.get<std::string>();
}

std::int64_t decodeInteger(const JSON& value, const std::string& path) {
    auto integer = jsonInteger(value);
    if (!integer) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    return *integer;
}

std::vector<std::string> decodeTexts(const JSON& value, const std::string& path) {
    if (!value.is_array()) throw DecodingError(DecodingError::Kind::typeMismatch, path);
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A null element counts as a mismatch too, and one bad element discards the whole list.
        // With path "works[3].tags" and i = 2 the error names "works[3].tags[2]". An empty array
        // gives an empty list.
        if (!value[i].is_string()) throw DecodingError(DecodingError::Kind::typeMismatch, elementPath(path, i));
        texts.push_back(value[i].get<std::string>());
    }
    return texts;
}

std::string memberText(const JSON& object, std::string_view key, const std::string& path) {
    const JSON& value = requiredMember(object, key, path);
    if (!value.is_string()) throw DecodingError(DecodingError::Kind::typeMismatch, memberPath(path, key));
    return value.get<std::string>();
}

std::int64_t memberInteger(const JSON& object, std::string_view key, const std::string& path) {
    auto integer = jsonInteger(requiredMember(object, key, path));
    if (!integer) throw DecodingError(DecodingError::Kind::typeMismatch, memberPath(path, key));
    return *integer;
}

std::vector<std::string> memberTexts(const JSON& object, std::string_view key, const std::string& path) {
    const JSON& value = requiredMember(object, key, path);
    if (!value.is_array()) throw DecodingError(DecodingError::Kind::typeMismatch, memberPath(path, key));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The same rule as decodeTexts, but `path` is the object's, so the key is joined on before
        // the index.
        if (!value[i].is_string())
            throw DecodingError(DecodingError::Kind::typeMismatch, elementPath(memberPath(path, key), i));
        texts.push_back(value[i].get<std::string>());
    }
    return texts;
}

}  // namespace varnu::detail
