/*
 * Turns a tree of Values into binary property-list bytes and back. Writing takes two passes: the
 * tree is flattened into a numbered object list, because the width of a reference depends on the
 * object count, and then each object is emitted while its offset is noted for the table. Reading
 * starts at the end, where the trailer gives the widths, the table and the top object, and
 * rebuilds the tree by following references. Writer and Reader keep the state of their one run, so
 * write() and read() build a fresh one per call.
 */
#include "HalvexEngine/software/private/BinaryPropertyList.h"

#include <set>

#include "Platform/Foundation/ByteCursor.h"
#include "Platform/Foundation/ByteCursorError.h"

namespace halvex::bplist {

namespace {

// ---- writing --------------------------------------------------------------------------------

class Writer {
public:
    std::vector<std::uint8_t> run(const Value& top) {
        flatten(top);
        const std::size_t count = objects_.size();
        // The width must be settled before the first emit(): 255 objects use 1-byte references,
        // 256 use 2 and 65536 use 4.
        refSize_ = count < 256 ? 1 : (count < 65536 ? 2 : 4);
        std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        for (const Flat& object : objects_) {
            offsets.push_back(out.size());
            emit(object, out);
        }
        const std::uint64_t tableOffset = out.size();
        // Every object starts below tableOffset, so a width that holds it holds each offset too.
        // With the table at 300, 300 >> 8 is 1 and 300 >> 16 is 0, which gives 2 bytes.
        int offsetSize = 1;
        while (offsetSize < 8 && (tableOffset >> (8 * offsetSize)) != 0) ++offsetSize;
        for (std::uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        for (int i = 0; i < 6; ++i) out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize_));
        putBigEndian(out, count, 8);
        putBigEndian(out, 0, 8);  // the top object is written first
        putBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    // One object in file order; its position in objects_ is its reference number. `value` borrows
    // from the tree given to run(), which must stay alive and unchanged until the last emit().
    struct Flat {
        const Value* value = nullptr;
        std::string key;  // a key string when `value` is null
        std::vector<std::size_t> refs;
    };

    // Takes its position before visiting children, so the top object is 0. For {"a": 1, "b": [2]}
    // the dictionary is 0, the keys 1 and 2, the integer 3, the array 4 and its element 5; the
    // dictionary's refs are 1, 2, 3, 4.
    std::size_t flatten(const Value& value) {
        const std::size_t index = objects_.size();
        objects_.push_back(Flat{&value, {}, {}});
        if (const Array* array = value.array()) {
            // Collected in a local and stored by index afterwards: the recursion grows objects_
            // and may reallocate it, which would leave a reference to this entry dangling.
            std::vector<std::size_t> refs;
            for (const Value& element : *array) refs.push_back(flatten(element));
            objects_[index].refs = std::move(refs);
        } else if (const Dictionary* dictionary = value.dictionary()) {
            std::vector<std::size_t> keys;
            std::vector<std::size_t> values;
            // Both loops walk the same sorted map, so key i and value i stay paired once the
            // values are appended.
            for (const auto& [key, element] : *dictionary) keys.push_back(keyObject(key));
            for (const auto& [key, element] : *dictionary) values.push_back(flatten(element));
            keys.insert(keys.end(), values.begin(), values.end());
            objects_[index].refs = std::move(keys);
        }
        return index;
    }

    // Gives equal keys one object across the whole tree. String values do not pass through here,
    // so a value with a key's text still gets its own object.
    std::size_t keyObject(const std::string& key) {
        if (auto found = keys_.find(key); found != keys_.end()) return found->second;
        const std::size_t index = objects_.size();
        objects_.push_back(Flat{nullptr, key, {}});
        keys_.emplace(key, index);
        return index;
    }

    static void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    // The marker's low nibble is the power of two of the byte count: 255 becomes 10 FF and 256
    // becomes 11 01 00. A negative value takes all 8 bytes because the reader treats narrower ones
    // as unsigned.
    static void putInteger(std::vector<std::uint8_t>& out, std::int64_t value) {
        if (value < 0) {
            out.push_back(0x13);
            putBigEndian(out, static_cast<std::uint64_t>(value), 8);
        } else if (value < 0x100) {
            out.push_back(0x10);
            putBigEndian(out, static_cast<std::uint64_t>(value), 1);
        } else if (value < 0x10000) {
            out.push_back(0x11);
            putBigEndian(out, static_cast<std::uint64_t>(value), 2);
        } else if (value < 0x100000000LL) {
            out.push_back(0x12);
            putBigEndian(out, static_cast<std::uint64_t>(value), 4);
        } else {
            out.push_back(0x13);
            putBigEndian(out, static_cast<std::uint64_t>(value), 8);
        }
    }

    // Counts up to 14 fit in the marker; nibble 15 says that an integer object with the count
    // follows. Twenty bytes of data thus begin 4F 10 14.
    static void putMarker(std::vector<std::uint8_t>& out, std::uint8_t type, std::size_t count) {
        if (count < 15) {
            out.push_back(static_cast<std::uint8_t>(type | count));
        } else {
            out.push_back(static_cast<std::uint8_t>(type | 0x0F));
            putInteger(out, static_cast<std::int64_t>(count));
        }
    }

    void emit(const Flat& object, std::vector<std::uint8_t>& out) const {
        if (!object.value) {
            putMarker(out, 0x50, object.key.size());
            out.insert(out.end(), object.key.begin(), object.key.end());
            return;
        }
        const Value& value = *object.value;
        if (const auto* integer = value.integer()) {
            putInteger(out, *integer);
        } else if (const auto* data = value.data()) {
            putMarker(out, 0x40, data->size());
            out.insert(out.end(), data->begin(), data->end());
        } else if (const auto* text = value.string()) {
            putMarker(out, 0x50, text->size());
            out.insert(out.end(), text->begin(), text->end());
        } else if (value.array()) {
            putMarker(out, 0xA0, object.refs.size());
            for (std::size_t ref : object.refs) putBigEndian(out, ref, refSize_);
        } else {
            putMarker(out, 0xD0, object.refs.size() / 2);
            for (std::size_t ref : object.refs) putBigEndian(out, ref, refSize_);
        }
    }

    std::vector<Flat> objects_;
    std::map<std::string, std::size_t> keys_;
    int refSize_ = 1;
};

// ---- reading --------------------------------------------------------------------------------

constexpr int maximumDepth = 16;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : file_(bytes, "bplist") {}

    Value run() {
        // Forty bytes are the header plus the trailer; with fewer than 32 the trailer offset below
        // would wrap around.
        if (file_.size() < 8 + 32 || !file_.peekEquals("bplist00")) throw Error("not a binary property list");
        platform::ByteCursor trailer = file_.subAt("trailer", file_.size() - 32, 32);
        trailer.skip(6);
        offsetSize_ = trailer.u8();
        refSize_ = trailer.u8();
        objectCount_ = trailer.be64();
        const std::uint64_t top = trailer.be64();
        tableOffset_ = trailer.be64();
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) throw Error("bad trailer widths");
        const std::uint64_t areaEnd = file_.size() - 32;
        // Dividing the room by the entry width avoids the overflow a huge count could cause in a
        // product. Once this holds, the multiplication in offsetOf() and the visit limit in
        // object() cannot overflow either.
        if (objectCount_ == 0 || top >= objectCount_ || tableOffset_ < 8 || tableOffset_ > areaEnd ||
            objectCount_ > (areaEnd - tableOffset_) / offsetSize_) {
            throw Error("bad trailer");
        }
        return object(top, 0);
    }

private:
    // Objects lie between the 8-byte header and the table, so an accepted offset leaves at least
    // the marker byte to read.
    std::uint64_t offsetOf(std::uint64_t index) {
        if (index >= objectCount_) throw Error("object reference out of range");
        platform::ByteCursor table = file_.subAt("offsets",
                                                 static_cast<std::size_t>(tableOffset_ + index * offsetSize_),
                                                 offsetSize_);
        const std::uint64_t offset = table.beUInt(offsetSize_);
        if (offset < 8 || offset >= tableOffset_) throw Error("object offset outside the object area");
        return offset;
    }

    // Marker 0x12 gives 1 << 2 = 4 bytes; a nibble of 4 would give 16 and is refused.
    std::int64_t integerBody(platform::ByteCursor& cursor, std::uint8_t marker) {
        const int width = 1 << (marker & 0x0F);
        if (width > 8) throw Error("integer wider than 64 bits");
        const std::uint64_t raw = cursor.beUInt(static_cast<std::size_t>(width));
        return static_cast<std::int64_t>(raw);  // 8-byte integers are signed; narrower ones fit
    }

    std::size_t count(platform::ByteCursor& cursor, std::uint8_t marker) {
        const std::size_t low = marker & 0x0F;
        if (low != 0x0F) return low;
        const std::uint8_t inner = cursor.u8();
        if ((inner & 0xF0) != 0x10) throw Error("bad length marker");
        const std::int64_t value = integerBody(cursor, inner);
        // Each counted item takes at least one byte, so a count above the bytes left cannot be
        // met.
        if (value < 0 || static_cast<std::uint64_t>(value) > cursor.remaining()) throw Error("length past the end");
        return static_cast<std::size_t>(value);
    }

    Value object(std::uint64_t index, int depth) {
        // The top object has depth 0, so 17 nested levels pass. Keys count as a level too, so a
        // dictionary at depth 16 is read only when it is empty.
        if (depth > maximumDepth) throw Error("nesting too deep");
        // Shared references are legal but each visit costs; bound them so a file cannot expand.
        if (++visits_ > objectCount_ * 4 + 64) throw Error("too many object references");
        // open_ holds just the path from the top to here, so meeting an index again means the
        // object contains itself. Erasing it on the way out lets siblings share an object, which
        // is then decoded again as a separate copy.
        if (!open_.insert(index).second) throw Error("reference cycle");
        const std::uint64_t offset = offsetOf(index);
        platform::ByteCursor cursor = file_.subAt("object", static_cast<std::size_t>(offset),
                                                  static_cast<std::size_t>(tableOffset_ - offset));
        const std::uint8_t marker = cursor.u8();
        Value value;
        switch (marker & 0xF0) {
            case 0x10: value = Value::makeInteger(integerBody(cursor, marker)); break;
            case 0x40: {
                const std::size_t n = count(cursor, marker);
                const auto bytes = cursor.bytes(n);
                value = Value::makeData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                break;
            }
            case 0x50: {
                const std::size_t n = count(cursor, marker);
                value = Value::makeString(cursor.string(n));
                break;
            }
            case 0xA0: {
                const std::size_t n = count(cursor, marker);
                // Checked before reserve(), so a bad count does not drive the allocation. With
                // 2-byte references and 10 bytes left, 5 elements pass here, and 2 pairs in the
                // dictionary case.
                if (n > cursor.remaining() / refSize_) throw Error("array past the end");
                Array array;
                array.reserve(n);
                std::vector<std::uint64_t> refs;
                for (std::size_t i = 0; i < n; ++i) refs.push_back(cursor.beUInt(refSize_));
                for (std::uint64_t ref : refs) array.push_back(object(ref, depth + 1));
                value = Value::makeArray(std::move(array));
                break;
            }
            case 0xD0: {
                const std::size_t n = count(cursor, marker);
                if (n > cursor.remaining() / refSize_ / 2) throw Error("dictionary past the end");
                std::vector<std::uint64_t> keys;
                std::vector<std::uint64_t> values;
                for (std::size_t i = 0; i < n; ++i) keys.push_back(cursor.beUInt(refSize_));
                for (std::size_t i = 0; i < n; ++i) values.push_back(cursor.beUInt(refSize_));
                Dictionary dictionary;
                for (std::size_t i = 0; i < n; ++i) {
                    Value key = object(keys[i], depth + 1);
                    const auto* text = key.string();
                    if (!text) throw Error("dictionary key is not a string");
                    // When a key occurs twice, the later pair wins.
                    dictionary.insert_or_assign(*text, object(values[i], depth + 1));
                }
                value = Value::makeDictionary(std::move(dictionary));
                break;
            }
            default: throw Error("unsupported object type");
        }
        open_.erase(index);
        return value;
    }

    platform::ByteCursor file_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::set<std::uint64_t> open_;
    // Calls of object() so far. A chain of 17 arrays, each naming the next one twice, would need
    // over 100000 calls, while its limit is 17 * 4 + 64 = 132.
    std::uint64_t visits_ = 0;
};

}  // namespace

std::vector<std::uint8_t> write(const Value& top) { return Writer().run(top); }

// Cursor errors are rethrown as Error with their text, so callers catch one type for malformed
// input.
Value read(std::span<const std::uint8_t> bytes) {
    try {
        return Reader(bytes).run();
    } catch (const platform::ByteCursorError& error) {
        throw Error(error.what());
    }
}

}  // namespace halvex::bplist
