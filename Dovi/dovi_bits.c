/*
 * Moves bit fields between byte buffers and integers, most significant bit first. The reader
 * borrows its bytes and walks a bit position over them; the writer owns a heap buffer that grows
 * on demand, so it has to be released after use. Exp-Golomb codes are built on the plain
 * fixed-width calls in both directions, which leaves bounds checks and allocation failures to one
 * function on each side. The CRC and the two escaping functions are separate passes over whole
 * bytes.
 */
#include "Dovi/dovi_bits.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

void dovi_bits_init(DoviBitReader* reader, const uint8_t* data, size_t size_bytes) {
    reader->data = data;
    reader->limit_bits = size_bytes * 8;
    reader->position = 0;
    reader->failed = false;
}

uint64_t dovi_bits_read(DoviBitReader* reader, unsigned n) {
    if (reader->failed) return 0;
    /* Comparing n with the bits left, instead of adding n to position, cannot wrap because
       position stays at or below limit_bits. */
    if (n > 64 || n > reader->limit_bits - reader->position) {
        reader->failed = true;
        return 0;
    }
    uint64_t value = 0;
    while (n > 0) {
        const unsigned offset = (unsigned)(reader->position & 7);
        /* A step stops at the end of the current byte: 5 bits read at position 6 come as 2 bits
           from the first byte and 3 from the next. */
        const unsigned take = n < 8 - offset ? n : 8 - offset;
        const unsigned byte = reader->data[reader->position >> 3];
        value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
        reader->position += take;
        n -= take;
    }
    return value;
}

bool dovi_bits_read_flag(DoviBitReader* reader) { return dovi_bits_read(reader, 1) != 0; }

uint32_t dovi_bits_read_ue(DoviBitReader* reader) {
    unsigned zeros = 0;
    for (;;) {
        const uint64_t bit = dovi_bits_read(reader, 1);
        if (reader->failed) return 0;
        if (bit) break;
        if (++zeros > 31) {
            reader->failed = true;
            return 0;
        }
    }
    const uint64_t suffix = dovi_bits_read(reader, zeros);
    /* The code 00101 has two zeros, the marker bit and suffix 01, giving 4 - 1 + 1 = 4. With 31
       zeros the largest result is 2^32 - 2. */
    return (uint32_t)(((uint64_t)1 << zeros) - 1 + suffix);
}

int64_t dovi_bits_read_se(DoviBitReader* reader) {
    const uint64_t k = dovi_bits_read_ue(reader);
    return (k & 1u) ? (int64_t)((k + 1) / 2) : -(int64_t)(k / 2);
}

size_t dovi_bits_remaining(const DoviBitReader* reader) { return reader->limit_bits - reader->position; }

bool dovi_bits_byte_aligned(const DoviBitReader* reader) { return (reader->position & 7) == 0; }

void dovi_writer_init(DoviBitWriter* writer) { memset(writer, 0, sizeof *writer); }

void dovi_writer_release(DoviBitWriter* writer) {
    free(writer->data);
    memset(writer, 0, sizeof *writer);
}

static bool dovi_writer_reserve(DoviBitWriter* writer, size_t bits) {
    if (writer->failed) return false;
    /* Rounds up to whole bytes: 12 bits written plus 5 more need (17 + 7) / 8 = 3 bytes. */
    const size_t needed = (writer->position + bits + 7) / 8;
    if (needed <= writer->capacity) return true;
    size_t capacity = writer->capacity ? writer->capacity * 2 : 256;
    while (capacity < needed) capacity *= 2;
    uint8_t* grown = realloc(writer->data, capacity);
    if (!grown) {
        writer->failed = true;
        return false;
    }
    /* realloc leaves the added bytes undefined, and dovi_writer_put only ORs bits in, so space not
       yet written has to be zero. */
    memset(grown + writer->capacity, 0, capacity - writer->capacity);
    writer->data = grown;
    writer->capacity = capacity;
    return true;
}

void dovi_writer_put(DoviBitWriter* writer, uint64_t value, unsigned n) {
    if (n == 0 || !dovi_writer_reserve(writer, n)) return;
    while (n > 0) {
        const unsigned offset = (unsigned)(writer->position & 7);
        const unsigned take = n < 8 - offset ? n : 8 - offset;
        const unsigned bits = (unsigned)(value >> (n - take)) & ((1u << take) - 1);
        writer->data[writer->position >> 3] |= (uint8_t)(bits << (8 - offset - take));
        writer->position += take;
        n -= take;
    }
}

void dovi_writer_put_flag(DoviBitWriter* writer, bool flag) { dovi_writer_put(writer, flag ? 1 : 0, 1); }

void dovi_writer_put_ue(DoviBitWriter* writer, uint32_t value) {
    /* Widened before adding 1 so that UINT32_MAX does not wrap to 0. For value 4 the code is 101
       in binary and length is 2, so 00 and then 101 go out. */
    const uint64_t code = (uint64_t)value + 1;
    unsigned length = 0;
    while ((code >> length) > 1) ++length;
    dovi_writer_put(writer, 0, length);
    dovi_writer_put(writer, code, length + 1);
}

void dovi_writer_put_se(DoviBitWriter* writer, int64_t value) {
    /* Positive v is coded as 2v - 1, zero and negative v as -2v. Values beyond the 32-bit code range
     * cannot have been read and are clamped by the caller's range checks. */
    const uint64_t k = value > 0 ? (uint64_t)value * 2 - 1 : (uint64_t)(-value) * 2;
    dovi_writer_put_ue(writer, (uint32_t)k);
}

void dovi_writer_align_zero(DoviBitWriter* writer) {
    const unsigned rest = (unsigned)(writer->position & 7);
    if (rest) dovi_writer_put(writer, 0, 8 - rest);
}

size_t dovi_writer_bytes(const DoviBitWriter* writer) { return writer->position / 8; }

static uint32_t dovi_crc_table[256];
static pthread_once_t dovi_crc_once = PTHREAD_ONCE_INIT;

static void dovi_crc_build(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        dovi_crc_table[i] = c;
    }
}

uint32_t dovi_crc32(const uint8_t* data, size_t size) {
    /* Builds the table once even when several threads compute their first CRC together. */
    pthread_once(&dovi_crc_once, dovi_crc_build);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ dovi_crc_table[((crc >> 24) ^ data[i]) & 0xFFu];
    return crc;
}

size_t dovi_unescape(const uint8_t* in, size_t size, uint8_t* out) {
    size_t written = 0;
    unsigned zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = in[i];
        if (zeros >= 2 && byte == 0x03) {
            /* The count restarts after a removed byte, so in 00 00 03 03 the second 03 is kept as
               data. */
            zeros = 0;
            continue;
        }
        out[written++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return written;
}

size_t dovi_escape(const uint8_t* in, size_t size, uint8_t* out) {
    size_t written = 0;
    unsigned zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = in[i];
        if (zeros >= 2 && byte <= 0x03) {
            out[written++] = 0x03;
            /* The inserted 03 breaks the run of zeros, so five zero bytes become 00 00 03 00 00 03
               00. */
            zeros = 0;
        }
        out[written++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return written;
}
