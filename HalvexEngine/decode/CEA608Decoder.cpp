/*
 * Turns line-21 byte pairs into caption text. decode() checks parity and sends each pair either to
 * control() or, as characters, to write(), which fills the grid picked by current() at the cursor.
 * Writing produces no action itself; text reaches the caller when a control code calls render(),
 * which reads the displayed grid and reports it only if the text changed. Pairs must come in
 * presentation order, because cursor, mode and the last control pair carry over from call to call.
 */
#include "HalvexEngine/decode/CEA608Decoder.h"

#include <algorithm>
#include <bit>

#include "Platform/Foundation/UTF8.h"

namespace halvex {

namespace {

constexpr char32_t kSpace = U' ';

// The top bit makes the number of ones odd: 0x94 has three and passes, and masking leaves 0x14.
bool oddParity(std::uint8_t byte) { return std::popcount(static_cast<unsigned>(byte)) % 2 == 1; }

constexpr char32_t kSpecial[16] = {0x00AE, 0x00B0, 0x00BD, 0x00BF, 0x2122, 0x00A2, 0x00A3, 0x266A,
                                   0x00E0, 0x00A0, 0x00E8, 0x00E2, 0x00EA, 0x00EE, 0x00F4, 0x00FB};
constexpr char32_t kExtended12[32] = {0x00C1, 0x00C9, 0x00D3, 0x00DA, 0x00DC, 0x00FC, 0x00B4, 0x00A1,
                                      0x002A, 0x2018, 0x002D, 0x00A9, 0x2120, 0x00B7, 0x201C, 0x201D,
                                      0x00C0, 0x00C2, 0x00C7, 0x00C8, 0x00CA, 0x00CB, 0x00EB, 0x00CE,
                                      0x00CF, 0x00EF, 0x00D4, 0x00D9, 0x00F9, 0x00DB, 0x00AB, 0x00BB};
constexpr char32_t kExtended13[32] = {0x00C3, 0x00E3, 0x00CD, 0x00CC, 0x00EC, 0x00D2, 0x00F2, 0x00D5,
                                      0x00F5, 0x007B, 0x007D, 0x005C, 0x005E, 0x005F, 0x00A6, 0x007E,
                                      0x00C4, 0x00E4, 0x00D6, 0x00F6, 0x00DF, 0x00A5, 0x00A4, 0x2502,
                                      0x00C5, 0x00E5, 0x00D8, 0x00F8, 0x250C, 0x2510, 0x2514, 0x2518};

// The set is ASCII except for the codes listed; control codes and values above 0x7F become a
// space.
char32_t standardCharacter(std::uint8_t c) {
    if (c < 0x20 || c > 0x7F) return kSpace;
    switch (c) {
        case 0x27: return 0x2019;
        case 0x2A: return 0x00E1;
        case 0x5C: return 0x00E9;
        case 0x5E: return 0x00ED;
        case 0x5F: return 0x00F3;
        case 0x60: return 0x00FA;
        case 0x7B: return 0x00E7;
        case 0x7C: return 0x00F7;
        case 0x7D: return 0x00D1;
        case 0x7E: return 0x00F1;
        case 0x7F: return 0x2588;
        default: return c;
    }
}

// Preamble address rows (first row, second row) by first byte 0x10...0x17.
constexpr int kPreambleRows[8][2] = {{10, 10}, {0, 1}, {2, 3}, {11, 12}, {13, 14}, {4, 5}, {6, 7}, {8, 9}};

}  // namespace

// Emits nothing, so a caption already handed out is not cleared by this call. With `lastRendered_`
// empty, the same text is reported again when it next renders.
void CEA608Decoder::reset() {
    for (auto& row : displayed_) row.fill(kSpace);
    for (auto& row : hidden_) row.fill(kSpace);
    mode_ = Mode{};
    cursorRow_ = 14;
    cursorCol_ = 0;
    rollBaseRow_ = 14;
    lastControlPair_.reset();
    lastRendered_.clear();
}

std::vector<CEA608Decoder::Action> CEA608Decoder::decode(std::uint8_t b1, std::uint8_t b2) {
    if (!oddParity(b1)) return {};
    const std::uint8_t c1 = b1 & 0x7F;
    const bool secondValid = oddParity(b2);
    // A second byte with bad parity becomes 0x7F, which after a valid character is drawn as a
    // solid block.
    const std::uint8_t c2 = secondValid ? (b2 & 0x7F) : 0x7F;
    if (secondValid && c1 == 0) {
        // Padding, a pair of zeros, keeps the remembered control pair, so a repeat that follows
        // padding is still recognised.
        if (c2 != 0) lastControlPair_.reset();
        return {};
    }
    if (c1 >= 0x10 && c1 <= 0x1F) {
        const std::pair<std::uint8_t, std::uint8_t> pair{c1, c2};
        // Control codes are normally sent twice. Without this check a doubled carriage return
        // would roll two rows.
        if (lastControlPair_ == pair) return {};
        lastControlPair_ = pair;
        return control(c1, c2);
    }
    lastControlPair_.reset();
    if (c1 < 0x20) return {};
    write(standardCharacter(c1));
    if (c2 >= 0x20) write(standardCharacter(c2));
    return {};
}

void CEA608Decoder::write(char32_t character) {
    if (cursorRow_ < 0 || cursorRow_ > 14 || cursorCol_ < 0 || cursorCol_ > 31) return;
    current()[static_cast<std::size_t>(cursorRow_)][static_cast<std::size_t>(cursorCol_)] = character;
    // The cursor stops in the last column, where further characters overwrite one another.
    if (cursorCol_ < 31) ++cursorCol_;
}

void CEA608Decoder::backspace() {
    cursorCol_ = std::max(cursorCol_ - 1, 0);
    current()[static_cast<std::size_t>(cursorRow_)][static_cast<std::size_t>(cursorCol_)] = kSpace;
}

std::vector<CEA608Decoder::Action> CEA608Decoder::control(std::uint8_t c1, std::uint8_t c2) {
    if (c1 > 0x17) return {};  // the second caption channel
    if (c1 == 0x14 && c2 >= 0x20 && c2 <= 0x2F) {
        switch (c2) {
            case 0x20: mode_ = Mode{}; return {};
            case 0x21: backspace(); return render();
            case 0x24: {
                auto& row = current()[static_cast<std::size_t>(cursorRow_)];
                std::fill(row.begin() + cursorCol_, row.end(), kSpace);
                return render();
            }
            case 0x25:
            case 0x26:
            case 0x27:
                // 0x25, 0x26 and 0x27 give 2, 3 and 4 rows.
                mode_ = Mode{Mode::Kind::rollUp, c2 - 0x25 + 2};
                rollBaseRow_ = cursorRow_;
                return {};
            case 0x29: mode_ = Mode{Mode::Kind::paintOn, 0}; return {};
            case 0x2C:
                for (auto& row : displayed_) row.fill(kSpace);
                return render();
            case 0x2D:
                if (mode_.kind == Mode::Kind::rollUp) {
                    // With base row 14 and 3 rows, top is 12: row 13 moves to 12, row 14 to 13,
                    // and row 14 is blanked. Copying from the top down reads each row before it is
                    // overwritten.
                    const int top = std::max(rollBaseRow_ - mode_.rollUpRows + 1, 0);
                    for (int r = top; r < rollBaseRow_; ++r) {
                        displayed_[static_cast<std::size_t>(r)] = displayed_[static_cast<std::size_t>(r + 1)];
                    }
                    displayed_[static_cast<std::size_t>(rollBaseRow_)].fill(kSpace);
                    cursorRow_ = rollBaseRow_;
                    cursorCol_ = 0;
                }
                return render();
            case 0x2E:
                for (auto& row : hidden_) row.fill(kSpace);
                return {};
            // The grid that was showing becomes the hidden one and keeps its text until it is
            // erased or overwritten.
            case 0x2F: std::swap(displayed_, hidden_); return render();
            default: return {};  // AOF, AON, FON, TR, RTD
        }
    }
    if ((c1 == 0x11 && c2 >= 0x20 && c2 <= 0x2F) || (c1 == 0x17 && (c2 == 0x2E || c2 == 0x2F))) {
        write(kSpace);  // mid-row and attribute codes take a cell
        return {};
    }
    if (c1 == 0x11 && c2 >= 0x30 && c2 <= 0x3F) {
        write(kSpecial[c2 - 0x30]);
        return {};
    }
    if ((c1 == 0x12 || c1 == 0x13) && c2 >= 0x20 && c2 <= 0x3F) {
        // An extended character follows a plain substitute meant for simpler decoders and replaces
        // it: after `A` in column 5, 0x12 0x20 steps back and puts U+00C1 there.
        backspace();
        write(c1 == 0x12 ? kExtended12[c2 - 0x20] : kExtended13[c2 - 0x20]);
        return {};
    }
    if (c1 == 0x17 && c2 >= 0x21 && c2 <= 0x23) {
        // Moves 1 to 3 columns and leaves the skipped cells as they are.
        cursorCol_ = std::min(cursorCol_ + (c2 - 0x20), 31);
        return {};
    }
    if (c2 >= 0x40 && c2 <= 0x7F && (c1 != 0x10 || c2 <= 0x5F)) {
        // Rows count from 0: 0x14 with 0x70 picks the second entry of {13, 14}, the bottom row.
        // The tests above leave `c1` in 0x10 to 0x17, so the index stays within the table.
        cursorRow_ = kPreambleRows[c1 - 0x10][c2 < 0x60 ? 0 : 1];
        cursorCol_ = 0;
        if (mode_.kind == Mode::Kind::rollUp) rollBaseRow_ = cursorRow_;
        return {};
    }
    return {};
}

std::vector<CEA608Decoder::Action> CEA608Decoder::render() {
    std::string text;
    for (const auto& row : displayed_) {
        std::u32string line;
        // The transparent space from the special set counts as blank, so it is trimmed at the ends
        // of a row like any other space.
        for (char32_t c : row) line += c == 0x00A0 ? kSpace : c;
        const auto first = line.find_first_not_of(kSpace);
        // Blank rows are left out, so the text keeps the order of the rows but not their position.
        if (first == std::u32string::npos) continue;
        const auto last = line.find_last_not_of(kSpace);
        if (!text.empty()) text += '\n';
        for (char32_t c : line.substr(first, last - first + 1)) platform::appendUTF8(text, c);
    }
    if (text == lastRendered_) return {};
    lastRendered_ = text;
    return {text.empty() ? Action::clear() : Action::display(text)};
}

}  // namespace halvex
