#pragma once
// The small part of Apple's binary property-list format (bplist00) the packet disk queue stores:
// signed integers, data, ASCII strings (dictionary keys), arrays and dictionaries. The writer
// emits what the platform's encoder emits for such values (smallest integer width, negative
// integers as 8 bytes, keys written once); the reader accepts any well-formed file of those types
// and throws BinaryPropertyList::Error for everything else (bad header, offsets outside the object
// area, reference cycles, depth beyond 16, counts past the bytes).
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::bplist {

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

// One object; `kind` says which member holds it (a tagged record: GCC 12 warns falsely on moves of
// a recursive std::variant).
struct Value {
    enum class Kind { integer, data, string, array, dictionary };
    Kind kind = Kind::integer;
    std::int64_t integerValue = 0;
    std::vector<std::uint8_t> bytes;  // data
    std::string text;                 // string
    Array elements;                   // array
    Dictionary entries;               // dictionary

    static Value makeInteger(std::int64_t value) {
        Value v;
        v.integerValue = value;
        return v;
    }
    static Value makeData(std::vector<std::uint8_t> value) {
        Value v;
        v.kind = Kind::data;
        v.bytes = std::move(value);
        return v;
    }
    static Value makeString(std::string value) {
        Value v;
        v.kind = Kind::string;
        v.text = std::move(value);
        return v;
    }
    static Value makeArray(Array value) {
        Value v;
        v.kind = Kind::array;
        v.elements = std::move(value);
        return v;
    }
    static Value makeDictionary(Dictionary value) {
        Value v;
        v.kind = Kind::dictionary;
        v.entries = std::move(value);
        return v;
    }

    const std::int64_t* integer() const { return kind == Kind::integer ? &integerValue : nullptr; }
    const std::vector<std::uint8_t>* data() const { return kind == Kind::data ? &bytes : nullptr; }
    const std::string* string() const { return kind == Kind::string ? &text : nullptr; }
    const Array* array() const { return kind == Kind::array ? &elements : nullptr; }
    const Dictionary* dictionary() const { return kind == Kind::dictionary ? &entries : nullptr; }
};

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> write(const Value& top);
Value read(std::span<const std::uint8_t> bytes);

}  // namespace halvex::bplist
