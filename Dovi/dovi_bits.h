#ifndef VARNU_DOVI_BITS_H
#define VARNU_DOVI_BITS_H
/*
 * Private: the library's bit reader and writer over RBSP bytes (emulation prevention removed), its
 * NAL escaping and its CRC32.
 *
 * The reader never reads past its limit: a read that would sets a sticky failure, returns 0, and
 * every later read fails too, so a parser checks once per syntax structure instead of per element.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct DoviBitReader {
    const uint8_t* data;
    size_t limit_bits; /* bits that may be read */
    size_t position;   /* next bit, counted from the first byte's most significant bit */
    bool failed;
} DoviBitReader;

void dovi_bits_init(DoviBitReader* reader, const uint8_t* data, size_t size_bytes);
/* u(n), n from 0 to 64. */
uint64_t dovi_bits_read(DoviBitReader* reader, unsigned n);
bool dovi_bits_read_flag(DoviBitReader* reader);
/* ue(v) with at most 31 leading zeros (a longer prefix fails); the value fits 32 bits. */
uint32_t dovi_bits_read_ue(DoviBitReader* reader);
/* se(v) from a ue(v) code k: (k + 1) / 2 for odd k, -(k / 2) for even k. */
int64_t dovi_bits_read_se(DoviBitReader* reader);
size_t dovi_bits_remaining(const DoviBitReader* reader);
bool dovi_bits_byte_aligned(const DoviBitReader* reader);

typedef struct DoviBitWriter {
    uint8_t* data;
    size_t capacity; /* bytes */
    size_t position; /* bits written */
    bool failed;     /* an allocation failed; the writer then ignores writes */
} DoviBitWriter;

void dovi_writer_init(DoviBitWriter* writer);
void dovi_writer_release(DoviBitWriter* writer);
void dovi_writer_put(DoviBitWriter* writer, uint64_t value, unsigned n); /* low n bits of value */
void dovi_writer_put_flag(DoviBitWriter* writer, bool flag);
void dovi_writer_put_ue(DoviBitWriter* writer, uint32_t value);
void dovi_writer_put_se(DoviBitWriter* writer, int64_t value);
/* Zero bits up to the next byte boundary. */
void dovi_writer_align_zero(DoviBitWriter* writer);
size_t dovi_writer_bytes(const DoviBitWriter* writer); /* whole bytes written so far */

/* CRC-32 with polynomial 0x04C11DB7, initial value 0xFFFFFFFF, most significant bit first, no final
 * inversion (the CRC of MPEG-2 sections, which rpu_data_crc32 uses). */
uint32_t dovi_crc32(const uint8_t* data, size_t size);

/* NAL payload -> RBSP: every 03 that follows two zero bytes is removed. `out` must hold `size`
 * bytes; returns the bytes written. */
size_t dovi_unescape(const uint8_t* in, size_t size, uint8_t* out);
/* RBSP -> NAL payload: an 03 goes in after two zero bytes whenever the next byte is 03 or less.
 * `out` must hold size + size / 2 + 1 bytes; returns the bytes written. */
size_t dovi_escape(const uint8_t* in, size_t size, uint8_t* out);

#endif /* VARNU_DOVI_BITS_H */
