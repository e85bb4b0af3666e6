/*
 * The RPU syntax, described once and run in both directions: reading fills the structures from a
 * bit reader, writing emits the same elements from the structures. Keeping one description makes a
 * parse followed by a write reproduce the input, and keeps the range checks of both in one place.
 */
#include <stdlib.h>
#include <string.h>

#include "Dovi/dovi_bits.h"
#include "Dovi/dovi_internal.h"

/* State of one pass over the syntax. The writing flag selects the direction, and with it whether
   reader or writer is in use; the syntax functions below take both cases through the same calls. */
typedef struct DoviSyntax {
    bool writing;
    DoviBitReader reader;
    DoviBitWriter writer;
    DoviStatus status; /* first failure; DOVI_OK while none */
} DoviSyntax;

/* Keeps the first failure, since later ones are usually its consequences. Returning false lets a
   caller record the error and leave in one statement. */
static bool syntax_fail(DoviSyntax* s, DoviStatus status) {
    if (s->status == DOVI_OK) s->status = status;
    return false;
}

/* After a read, a failed reader means the syntax ran past the RPU. */
static bool syntax_ok(DoviSyntax* s) {
    if (s->status != DOVI_OK) return false;
    if (!s->writing && s->reader.failed) return syntax_fail(s, DOVI_ERROR_TRUNCATED);
    if (s->writing && s->writer.failed) return syntax_fail(s, DOVI_ERROR_OUT_OF_MEMORY);
    return true;
}

/* The basic element of the description: on writing, value is the input; on reading, it is the
   output. Callers therefore pass a pointer in both directions. */
static bool syntax_u(DoviSyntax* s, uint64_t* value, unsigned bits) {
    if (s->writing) {
        /* Refuses a value that does not fit instead of letting the writer cut it: 4 in a 2-bit
           field leaves 4 >> 2 = 1 and fails. The bits < 64 test comes first because shifting a
           64-bit value by 64 is undefined. */
        if (bits < 64 && (*value >> bits) != 0) return syntax_fail(s, DOVI_ERROR_INVALID_VALUE);
        dovi_writer_put(&s->writer, *value, bits);
    } else {
        *value = dovi_bits_read(&s->reader, bits);
    }
    return syntax_ok(s);
}

static bool syntax_ue(DoviSyntax* s, uint32_t* value) {
    if (s->writing) {
        /* UINT32_MAX would need 32 leading zeros, one more than dovi_bits_read_ue accepts, so it
           is refused to keep the output readable. */
        if (*value == UINT32_MAX) return syntax_fail(s, DOVI_ERROR_INVALID_VALUE);
        dovi_writer_put_ue(&s->writer, *value);
    } else {
        *value = dovi_bits_read_ue(&s->reader);
    }
    return syntax_ok(s);
}

static bool syntax_se(DoviSyntax* s, int64_t* value) {
    if (s->writing) {
        /* se(v) codes come from 32-bit ue(v) codes: |v| <= 2^31 - 1 (and -2^31 + 1). */
        if (*value > INT32_MAX || *value < -(int64_t)INT32_MAX) return syntax_fail(s, DOVI_ERROR_INVALID_VALUE);
        dovi_writer_put_se(&s->writer, *value);
    } else {
        *value = dovi_bits_read_se(&s->reader);
    }
    return syntax_ok(s);
}

/* Zero bits up to the next byte boundary; a set bit on reading is a malformed RPU. */
static bool syntax_align_zero(DoviSyntax* s) {
    if (s->writing) {
        dovi_writer_align_zero(&s->writer);
        return syntax_ok(s);
    }
    /* Stops at a byte boundary, after at most seven bits. An already aligned reader consumes
       nothing. */
    while (!dovi_bits_byte_aligned(&s->reader)) {
        const uint64_t bit = dovi_bits_read(&s->reader, 1);
        if (!syntax_ok(s)) return false;
        if (bit) return syntax_fail(s, DOVI_ERROR_INVALID_VALUE);
    }
    return true;
}

/* Elements of any unsigned integer or boolean field. */
#define DOVI_U(s, field, bits)                                        \
    do {                                                              \
        uint64_t dovi_v_ = (uint64_t)(field);                         \
        if (!syntax_u((s), &dovi_v_, (bits))) return false;           \
        (field) = (__typeof__(field))dovi_v_;                         \
    } while (0)
/* Like the other element macros, this returns false from the enclosing function on failure, so it
   fits only in functions returning bool. The value goes through a local of the coded width and is
   stored back with the field's own type; on writing this stores the same value again. */
#define DOVI_UE(s, field)                                             \
    do {                                                              \
        uint32_t dovi_v_ = (uint32_t)(field);                         \
        if (!syntax_ue((s), &dovi_v_)) return false;                  \
        (field) = (__typeof__(field))dovi_v_;                         \
    } while (0)
#define DOVI_SE(s, field)                                             \
    do {                                                              \
        int64_t dovi_v_ = (int64_t)(field);                           \
        if (!syntax_se((s), &dovi_v_)) return false;                  \
        (field) = (__typeof__(field))dovi_v_;                         \
    } while (0)
/* A 16-bit two's complement element held in an int16_t. */
#define DOVI_I16(s, field)                                            \
    do {                                                              \
        uint64_t dovi_v_ = (uint16_t)(field);                         \
        if (!syntax_u((s), &dovi_v_, 16)) return false;               \
        (field) = (int16_t)(uint16_t)dovi_v_;                         \
    } while (0)
/* Runs in both directions, so a handle whose fields were changed after parsing has to meet the
   same limits before it can be written. */
#define DOVI_CHECK(s, condition, status)                              \
    do {                                                              \
        if (!(condition)) return syntax_fail((s), (status));          \
    } while (0)

/* Bits of one coefficient's fraction: coefficient_log2_denom for fixed point, 32 for float bits. */
static unsigned coefficient_bits(const DoviRpuDataHeader* h) {
    return h->coefficient_data_type == 0 ? h->coefficient_log2_denom : 32;
}

/* A signed coefficient: se(v) integer part (fixed point only) and its fraction. */
static bool syntax_coef(DoviSyntax* s, const DoviRpuDataHeader* h, int64_t* integer, uint64_t* fraction) {
    /* Float coefficients have no coded integer part. Reading sets it to 0 so that the structure is
       fully defined; writing leaves it alone. */
    if (h->coefficient_data_type == 0) {
        if (!syntax_se(s, integer)) return false;
    } else if (!s->writing) {
        *integer = 0;
    }
    return syntax_u(s, fraction, coefficient_bits(h));
}

/* An unsigned coefficient: ue(v) integer part (fixed point only) and its fraction. */
static bool syntax_ucoef(DoviSyntax* s, const DoviRpuDataHeader* h, uint64_t* integer, uint64_t* fraction) {
    if (h->coefficient_data_type == 0) {
        uint32_t value = (uint32_t)*integer;
        /* Tested on the full 64-bit value, because the 32-bit copy above would already have lost
           the high bits: 2^32 + 1 would otherwise go out as 1. */
        if (s->writing && *integer > UINT32_MAX - 1) return syntax_fail(s, DOVI_ERROR_INVALID_VALUE);
        if (!syntax_ue(s, &value)) return false;
        *integer = value;
    } else if (!s->writing) {
        *integer = 0;
    }
    return syntax_u(s, fraction, coefficient_bits(h));
}

/* Reads or writes the header in coded order. The order matters beyond the layout, since earlier
   fields decide the width or presence of later ones: the coefficient type controls the
   denominator, the base layer depth sizes the pivots, and disable_residual_flag decides whether an
   NLQ method follows. */
static bool syntax_header(DoviSyntax* s, DoviRpuDataHeader* h) {
    DOVI_U(s, h->rpu_type, 6);
    DOVI_U(s, h->rpu_format, 11);
    DOVI_CHECK(s, h->rpu_type == 2, DOVI_ERROR_UNSUPPORTED);
    DOVI_U(s, h->vdr_rpu_profile, 4);
    DOVI_U(s, h->vdr_rpu_level, 4);
    DOVI_U(s, h->vdr_seq_info_present_flag, 1);
    /* Without sequence information the bit depths that size the pivots are unknown. */
    DOVI_CHECK(s, h->vdr_seq_info_present_flag, DOVI_ERROR_UNSUPPORTED);
    DOVI_U(s, h->chroma_resampling_explicit_filter_flag, 1);
    DOVI_U(s, h->coefficient_data_type, 2);
    DOVI_CHECK(s, h->coefficient_data_type <= 1, DOVI_ERROR_UNSUPPORTED);
    /* The denominator is coded only for fixed-point coefficients. Its limit of 32 also bounds the
       width that coefficient_bits returns for the fractions. */
    if (h->coefficient_data_type == 0) {
        DOVI_UE(s, h->coefficient_log2_denom);
        DOVI_CHECK(s, h->coefficient_log2_denom <= 32, DOVI_ERROR_UNSUPPORTED);
    } else if (!s->writing) {
        h->coefficient_log2_denom = 0;
    }
    DOVI_U(s, h->vdr_rpu_normalized_idc, 2);
    DOVI_U(s, h->bl_video_full_range_flag, 1);
    /* The mask 0x700 covers the top three of the eleven rpu_format bits; a header with one of them
       set is rejected before the bit depths are read. */
    DOVI_CHECK(s, (h->rpu_format & 0x700) == 0, DOVI_ERROR_UNSUPPORTED);
    DOVI_UE(s, h->bl_bit_depth_minus8);
    DOVI_UE(s, h->el_bit_depth_minus8);
    DOVI_UE(s, h->vdr_bit_depth_minus8);
    /* Caps the depths at 16 bits. They become element widths further down, for the pivots here and
       for the offsets in syntax_nlq, so they are checked before that use. */
    DOVI_CHECK(s, h->bl_bit_depth_minus8 <= 8 && h->el_bit_depth_minus8 <= 8 && h->vdr_bit_depth_minus8 <= 8,
               DOVI_ERROR_INVALID_VALUE);
    DOVI_U(s, h->spatial_resampling_filter_flag, 1);
    DOVI_U(s, h->reserved_zero_3bits, 3);
    DOVI_U(s, h->el_spatial_resampling_filter_flag, 1);
    DOVI_U(s, h->disable_residual_flag, 1);
    DOVI_U(s, h->vdr_dm_metadata_present_flag, 1);
    DOVI_U(s, h->use_prev_vdr_rpu_flag, 1);
    /* An RPU that reuses an earlier mapping carries just that mapping's id. The header ends here
       and syntax_rpu_data skips the mapping, so the pivot and partition fields are not coded. */
    if (h->use_prev_vdr_rpu_flag) {
        DOVI_UE(s, h->prev_vdr_rpu_id);
        if (!s->writing) h->nlq_present = false;
        return true;
    }
    DOVI_UE(s, h->vdr_rpu_id);
    DOVI_UE(s, h->mapping_color_space);
    DOVI_UE(s, h->mapping_chroma_format_idc);
    /* A base layer depth of 10 bits is coded as 2, which gives pivots of 10 bits. */
    const unsigned pivot_bits = h->bl_bit_depth_minus8 + 8;
    for (int cmp = 0; cmp < 3; ++cmp) {
        DOVI_UE(s, h->num_pivots_minus2[cmp]);
        /* The check precedes the loop because the count read from the stream bounds the writes
           into pred_pivot_value. A coded 0 means two pivots, the ends of a single piece. */
        DOVI_CHECK(s, h->num_pivots_minus2[cmp] <= DOVI_MAX_PIVOTS - 2, DOVI_ERROR_UNSUPPORTED);
        for (uint32_t i = 0; i < h->num_pivots_minus2[cmp] + 2; ++i) DOVI_U(s, h->pred_pivot_value[cmp][i], pivot_bits);
    }
    /* nlq_present is not a coded element: reading derives it from disable_residual_flag. On
       writing, the check below catches a handle in which the two were changed apart from each
       other, as both have to agree for the layout to be readable again. */
    if (!s->writing) h->nlq_present = !h->disable_residual_flag;
    DOVI_CHECK(s, h->nlq_present == !h->disable_residual_flag, DOVI_ERROR_INVALID_VALUE);
    if (h->nlq_present) DOVI_U(s, h->nlq_method_idc, 3);
    DOVI_UE(s, h->num_x_partitions_minus1);
    DOVI_UE(s, h->num_y_partitions_minus1);
    /* Just one partition is supported, which is why the mapping below has no loop over partitions. */
    DOVI_CHECK(s, h->num_x_partitions_minus1 == 0 && h->num_y_partitions_minus1 == 0, DOVI_ERROR_UNSUPPORTED);
    return true;
}

/* Handles one piece of one component's curve: a polynomial when mapping_idc is 0, MMR coefficients
   when it is 1. The fields of the kind not chosen are left untouched. */
static bool syntax_curve_piece(DoviSyntax* s, const DoviRpuDataHeader* h, DoviReshapingCurve* c, unsigned piece) {
    DOVI_UE(s, c->mapping_idc[piece]);
    DOVI_CHECK(s, c->mapping_idc[piece] <= 1, DOVI_ERROR_UNSUPPORTED);
    /* One partition: there is no earlier partition to predict from, so mapping_param_pred_flag is
     * not coded and the parameters follow directly. */
    if (c->mapping_idc[piece] == 0) {
        DOVI_UE(s, c->poly_order_minus1[piece]);
        /* The loop below handles poly_order_minus1 + 2 coefficients, so this limit keeps it inside
           the coefficient arrays. */
        DOVI_CHECK(s, c->poly_order_minus1[piece] <= DOVI_MAX_POLY_COEFS - 2, DOVI_ERROR_UNSUPPORTED);
        if (c->poly_order_minus1[piece] == 0) {
            DOVI_U(s, c->linear_interp_flag[piece], 1);
            DOVI_CHECK(s, !c->linear_interp_flag[piece], DOVI_ERROR_UNSUPPORTED);
        } else if (!s->writing) {
            c->linear_interp_flag[piece] = false;
        }
        /* The constant term comes first, then one coefficient per power: poly_order_minus1 = 1
           gives i = 0, 1, 2, a second-order polynomial. */
        for (uint32_t i = 0; i <= c->poly_order_minus1[piece] + 1; ++i) {
            if (!syntax_coef(s, h, &c->poly_coef_int[piece][i], &c->poly_coef[piece][i])) return false;
        }
    } else {
        DOVI_U(s, c->mmr_order_minus1[piece], 2);
        /* Two bits can hold 3, so the order is checked before it is used as an array bound. */
        DOVI_CHECK(s, c->mmr_order_minus1[piece] <= DOVI_MAX_MMR_ORDER - 1, DOVI_ERROR_INVALID_VALUE);
        if (!syntax_coef(s, h, &c->mmr_constant_int[piece], &c->mmr_constant[piece])) return false;
        /* Seven coefficients per order follow the constant, so mmr_order_minus1 = 2 gives 3 * 7 =
           21 of them. */
        for (unsigned order = 0; order <= c->mmr_order_minus1[piece]; ++order) {
            for (int j = 0; j < 7; ++j) {
                if (!syntax_coef(s, h, &c->mmr_coef_int[piece][order][j], &c->mmr_coef[piece][order][j])) return false;
            }
        }
    }
    return true;
}

static bool syntax_nlq(DoviSyntax* s, const DoviRpuDataHeader* h, DoviNlqData* n) {
    const unsigned el_bits = h->el_bit_depth_minus8 + 8;
    /* nlq_num_pivots_minus2 is 0: one set of parameters per component. */
    for (int cmp = 0; cmp < 3; ++cmp) {
        /* The offset is as wide as an enhancement layer sample, unlike the pivots, which use the
           base layer depth. */
        DOVI_U(s, n->nlq_offset[cmp], el_bits);
        if (!syntax_ucoef(s, h, &n->vdr_in_max_int[cmp], &n->vdr_in_max[cmp])) return false;
        /* The deadzone slope and threshold are coded only for method 0. With another method a
           freshly parsed handle keeps the zeros from its allocation. */
        if (h->nlq_method_idc == 0) {
            if (!syntax_ucoef(s, h, &n->linear_deadzone_slope_int[cmp], &n->linear_deadzone_slope[cmp])) return false;
            if (!syntax_ucoef(s, h, &n->linear_deadzone_threshold_int[cmp], &n->linear_deadzone_threshold[cmp]))
                return false;
        }
    }
    return true;
}

/* Curves for the three components come first and the NLQ parameters after them. The header has to
   be complete before this runs, because it supplies the piece counts, the coefficient format and
   nlq_present. */
static bool syntax_mapping(DoviSyntax* s, const DoviRpuDataHeader* h, DoviRpuDataMapping* m) {
    for (int cmp = 0; cmp < 3; ++cmp) {
        /* There is one piece fewer than there are pivots: num_pivots_minus2 = 7 means 9 pivots and
           8 pieces, indexed 0 to 7. */
        for (unsigned piece = 0; piece <= h->num_pivots_minus2[cmp]; ++piece) {
            if (!syntax_curve_piece(s, h, &m->curves[cmp], piece)) return false;
        }
    }
    if (!s->writing) m->nlq_present = h->nlq_present;
    if (h->nlq_present) return syntax_nlq(s, h, &m->nlq);
    return true;
}

/* Handles one list of extension blocks; syntax_dm calls it for the first list and, when present,
   for the second. */
static bool syntax_ext_blocks(DoviSyntax* s, DoviExtBlockList* list) {
    DOVI_UE(s, list->num_ext_blocks);
    DOVI_CHECK(s, list->num_ext_blocks <= DOVI_MAX_EXT_BLOCKS, DOVI_ERROR_UNSUPPORTED);
    /* An empty list ends right after its count, without alignment bits. Aligning here as well
       would shift whatever follows it. */
    if (list->num_ext_blocks == 0) return true;
    if (!syntax_align_zero(s)) return false;
    for (uint32_t i = 0; i < list->num_ext_blocks; ++i) {
        DoviExtBlock* block = &list->blocks[i];
        /* The length counts payload bytes and leaves out the level byte, so a block of length 5
           takes 6 bytes after its length code. It is checked before the payload loop because it
           bounds the writes into payload. */
        DOVI_UE(s, block->length);
        DOVI_CHECK(s, block->length <= DOVI_MAX_EXT_BLOCK_BYTES, DOVI_ERROR_UNSUPPORTED);
        DOVI_U(s, block->level, 8);
        /* The payload is kept as bits: its known fields and its alignment bits alike, so that any
         * level, also one this library does not know, goes out exactly as it came in. */
        for (uint32_t b = 0; b < block->length; ++b) DOVI_U(s, block->payload[b], 8);
    }
    return true;
}

/* Bits left before the CRC that are not all zero alignment bits. */
static bool reader_has_more_than_alignment(const DoviBitReader* reader) {
    const size_t remaining = dovi_bits_remaining(reader);
    /* Alignment takes at most seven bits, so eight or more left over mean further data even if
       they are zero. */
    if (remaining >= 8) return true;
    /* Reads from a copy, which leaves the real reader's position and failure state unchanged. With
       nothing remaining, the zero-bit read returns 0 and the answer is false. */
    DoviBitReader probe = *reader;
    return dovi_bits_read(&probe, (unsigned)remaining) != 0;
}

/* Display management metadata: fixed fields first, then one or two lists of extension blocks. It
   is the last part before the final alignment, and the test for a second list relies on that. */
static bool syntax_dm(DoviSyntax* s, DoviVdrDmData* d) {
    DOVI_UE(s, d->affected_dm_metadata_id);
    DOVI_UE(s, d->current_dm_metadata_id);
    DOVI_UE(s, d->scene_refresh_flag);
    /* Matrix entries may be negative and go out as 16-bit patterns, -1539 as 63997. DOVI_U would
       widen them with their sign to 64 bits and fail the range check. */
    for (int i = 0; i < 9; ++i) DOVI_I16(s, d->ycc_to_rgb_coef[i]);
    for (int i = 0; i < 3; ++i) DOVI_U(s, d->ycc_to_rgb_offset[i], 32);
    for (int i = 0; i < 9; ++i) DOVI_I16(s, d->rgb_to_lms_coef[i]);
    DOVI_U(s, d->signal_eotf, 16);
    DOVI_U(s, d->signal_eotf_param0, 16);
    DOVI_U(s, d->signal_eotf_param1, 16);
    DOVI_U(s, d->signal_eotf_param2, 32);
    DOVI_U(s, d->signal_bit_depth, 5);
    DOVI_U(s, d->signal_color_space, 2);
    DOVI_U(s, d->signal_chroma_format, 2);
    DOVI_U(s, d->signal_full_range_flag, 2);
    DOVI_U(s, d->source_min_pq, 12);
    DOVI_U(s, d->source_max_pq, 12);
    DOVI_U(s, d->source_diagonal, 10);
    if (!syntax_ext_blocks(s, &d->ext_blocks)) return false;
    /* A second list of extension blocks (display management 4.0 levels) follows when anything but
     * the final alignment is left before the CRC. */
    if (!s->writing) d->has_second_ext_block_list = reader_has_more_than_alignment(&s->reader);
    /* On writing, the flag kept from the parse decides, so a second list that was present but
       empty is written again too. */
    if (d->has_second_ext_block_list) return syntax_ext_blocks(s, &d->second_ext_blocks);
    return true;
}

/* The whole RPU body between the prefix and the CRC. The header comes first because its flags
   decide whether mapping and metadata follow. */
static bool syntax_rpu_data(DoviSyntax* s, struct DoviRpuOpaque* rpu) {
    if (!syntax_header(s, &rpu->header)) return false;
    if (!rpu->header.use_prev_vdr_rpu_flag && !syntax_mapping(s, &rpu->header, &rpu->mapping)) return false;
    if (rpu->header.vdr_dm_metadata_present_flag && !syntax_dm(s, &rpu->dm)) return false;
    /* Tested before aligning, since the alignment would accept zero bits and leave whole bytes
       behind them unnoticed. */
    if (!s->writing && reader_has_more_than_alignment(&s->reader)) return syntax_fail(s, DOVI_ERROR_TRAILING_DATA);
    return syntax_align_zero(s);
}

/* First byte of the RBSP. The parser requires it, the writer emits it, and the CRC leaves it out. */
static const uint8_t kRpuNalPrefix = 0x19;

/* Takes int32_t so that results of the conversion functions can be passed as well. The strings are
   literals and must not be freed. */
const char* dovi_status_description(int32_t status) {
    switch (status) {
        case DOVI_OK: return "success";
        case DOVI_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case DOVI_ERROR_NOT_UNSPEC62: return "not an UNSPEC62 NAL unit";
        case DOVI_ERROR_TRUNCATED: return "RPU truncated";
        case DOVI_ERROR_NO_TRAILING_BITS: return "RPU does not end with the rbsp stop bit";
        case DOVI_ERROR_BAD_PREFIX: return "RPU prefix is not 0x19";
        case DOVI_ERROR_CRC_MISMATCH: return "RPU CRC32 mismatch";
        case DOVI_ERROR_UNSUPPORTED: return "RPU syntax outside the supported limits";
        case DOVI_ERROR_INVALID_VALUE: return "RPU syntax element out of range";
        case DOVI_ERROR_TRAILING_DATA: return "unparsed RPU data before the CRC";
        case DOVI_ERROR_OUT_OF_MEMORY: return "out of memory";
        case DOVI_ERROR_UNKNOWN_MODE: return "unknown conversion mode";
        default: return "unknown status";
    }
}

/* Common exit for a failed parse: frees what has been allocated so far, reports the status if the
   caller asked for it, and returns NULL. Callers pass NULL for buffers that do not exist yet,
   which free ignores. */
static DoviRpuOpaque* parse_failed(DoviStatus* status, DoviStatus value, uint8_t* rbsp, DoviRpuOpaque* rpu) {
    free(rbsp);
    free(rpu);
    if (status) *status = value;
    return NULL;
}

/* Checks the container from the outside in: NAL header, escaping, stop bit, prefix, CRC, and only
   then the syntax. buf starts at the two-byte NAL header, with no start code before it. On success
   the caller owns the handle and releases it with dovi_rpu_free. */
DoviRpuOpaque* dovi_parse_unspec62_nalu_with_status(const uint8_t* buf, size_t len, DoviStatus* status) {
    if (!buf || len < 2) return parse_failed(status, DOVI_ERROR_INVALID_ARGUMENT, NULL, NULL);
    /* The top bit has to be 0 and the next six hold the NAL type: 0x7C >> 1 = 62. The remaining
       header bits are not examined, just kept for writing. */
    if ((buf[0] & 0x80) != 0 || ((buf[0] >> 1) & 0x3F) != 62) return parse_failed(status, DOVI_ERROR_NOT_UNSPEC62, NULL, NULL);
    /* Unescaping does not lengthen the payload, so its input size is enough. The extra byte keeps
       the request above zero when len is 2, where malloc may return NULL without being out of
       memory. */
    uint8_t* rbsp = malloc(len - 2 + 1);
    /* Zeroed, so fields that the syntax does not code for this RPU read as 0 instead of as
       leftover memory. */
    DoviRpuOpaque* rpu = calloc(1, sizeof *rpu);
    if (!rbsp || !rpu) return parse_failed(status, DOVI_ERROR_OUT_OF_MEMORY, rbsp, rpu);
    size_t n = dovi_unescape(buf + 2, len - 2, rbsp);
    while (n > 0 && rbsp[n - 1] == 0) --n; /* trailing zero bytes after the stop bit */
    /* The payload before the stop bit is a whole number of bytes, so the stop bit stands alone in
       its byte as 0x80. Another last byte means a missing stop bit or a cut payload. */
    if (n == 0 || rbsp[n - 1] != 0x80) return parse_failed(status, DOVI_ERROR_NO_TRAILING_BITS, rbsp, rpu);
    --n;
    if (n == 0) return parse_failed(status, DOVI_ERROR_TRUNCATED, rbsp, rpu);
    if (rbsp[0] != kRpuNalPrefix) return parse_failed(status, DOVI_ERROR_BAD_PREFIX, rbsp, rpu);
    /* The smallest payload has the prefix, one body byte and four CRC bytes. The test also keeps
       the subtractions for body_size and crc_bytes from wrapping. */
    if (n < 1 + 1 + 4) return parse_failed(status, DOVI_ERROR_TRUNCATED, rbsp, rpu);
    const uint8_t* body = rbsp + 1;
    const size_t body_size = n - 1 - 4;
    const uint8_t* crc_bytes = rbsp + n - 4;
    const uint32_t stored = ((uint32_t)crc_bytes[0] << 24) | ((uint32_t)crc_bytes[1] << 16) |
                            ((uint32_t)crc_bytes[2] << 8) | (uint32_t)crc_bytes[3];
    /* The CRC covers the body alone, without prefix and stop byte, matching the range used when
       writing. */
    if (dovi_crc32(body, body_size) != stored) return parse_failed(status, DOVI_ERROR_CRC_MISMATCH, rbsp, rpu);

    DoviSyntax syntax = {.writing = false, .status = DOVI_OK};
    /* The reader's limit excludes the CRC, so syntax that runs too long fails as truncated instead
       of consuming CRC bytes as elements. */
    dovi_bits_init(&syntax.reader, body, body_size);
    if (!syntax_rpu_data(&syntax, rpu)) return parse_failed(status, syntax.status, rbsp, rpu);
    /* Kept so that dovi_write_unspec62_nalu can emit the same two header bytes. They are stored
       after the syntax has succeeded, as they lie outside the body. */
    rpu->header.nal_header[0] = buf[0];
    rpu->header.nal_header[1] = buf[1];
    rpu->header.rpu_nal_prefix = kRpuNalPrefix;
    free(rbsp);
    if (status) *status = DOVI_OK;
    return rpu;
}

DoviRpuOpaque* dovi_parse_unspec62_nalu(const uint8_t* buf, size_t len) {
    return dovi_parse_unspec62_nalu_with_status(buf, len, NULL);
}

/* Builds the RBSP in the bit writer, then escapes it into a new buffer behind the NAL header.
   Returns NULL on failure, without a reason; otherwise the caller owns the result and releases it
   with dovi_data_free. */
const DoviData* dovi_write_unspec62_nalu(DoviRpuOpaque* rpu) {
    if (!rpu) return NULL;
    DoviSyntax syntax = {.writing = true, .status = DOVI_OK};
    dovi_writer_init(&syntax.writer);
    /* The prefix is one whole byte, so alignment in the body falls on the same boundaries as for
       the parser, whose reader starts after it. */
    dovi_writer_put(&syntax.writer, kRpuNalPrefix, 8);
    const bool written = syntax_rpu_data(&syntax, rpu);
    if (!written || syntax.writer.failed) {
        dovi_writer_release(&syntax.writer);
        return NULL;
    }
    /* The body ends byte aligned because syntax_rpu_data finishes with zero bits, so no partial
       byte is lost here. Subtracting 1 leaves out the prefix. */
    const size_t body_size = dovi_writer_bytes(&syntax.writer) - 1;
    /* Computed before the CRC is appended, as that put may move the buffer and invalidate pointers
       into it. */
    const uint32_t crc = dovi_crc32(syntax.writer.data + 1, body_size);
    dovi_writer_put(&syntax.writer, crc, 32);
    /* The stop bit and seven zero bits. Ending in a nonzero byte also means the payload cannot
       finish on zeros that a parser would strip. */
    dovi_writer_put(&syntax.writer, 0x80, 8);
    if (syntax.writer.failed) {
        dovi_writer_release(&syntax.writer);
        return NULL;
    }
    const size_t rbsp_size = dovi_writer_bytes(&syntax.writer);
    DoviData* data = malloc(sizeof *data);
    /* Two header bytes plus the worst-case size that dovi_escape asks for. */
    uint8_t* bytes = malloc(2 + rbsp_size + rbsp_size / 2 + 1);
    if (!data || !bytes) {
        free(data);
        free(bytes);
        dovi_writer_release(&syntax.writer);
        return NULL;
    }
    bytes[0] = rpu->header.nal_header[0];
    bytes[1] = rpu->header.nal_header[1];
    /* The two header bytes are copied unescaped; prefix, body, CRC and stop byte are escaped
       together, since a run of zeros can cross from one to the next. */
    data->len = 2 + dovi_escape(syntax.writer.data, rbsp_size, bytes + 2);
    data->data = bytes;
    dovi_writer_release(&syntax.writer);
    return data;
}

void dovi_data_free(const DoviData* data) {
    if (!data) return;
    /* The bytes are a separate allocation and have to go first, while data can still be read. */
    free((void*)data->data);
    free((void*)data);
}

/* A single free is enough, because the parser allocates the handle as one block with its three
   parts inside. */
void dovi_rpu_free(DoviRpuOpaque* rpu) { free(rpu); }

/* Derives the profile from the current header on each call, so it follows conversions: setting
   disable_residual_flag turns a 7 into an 8. 0 means that no known combination matched. */
uint8_t dovi_guess_profile(const struct DoviRpuOpaque* rpu) {
    const DoviRpuDataHeader* h = &rpu->header;
    if (h->vdr_rpu_profile == 0 && h->bl_video_full_range_flag) return 5;
    if (h->vdr_rpu_profile == 1) return h->disable_residual_flag ? 8 : 7;
    return 0;
}

const char* dovi_enhancement_layer_type(const struct DoviRpuOpaque* rpu) {
    /* The layer type can be told only from NLQ parameters carried by this RPU, so a reused mapping
       gives NULL even for profile 7. */
    if (dovi_guess_profile(rpu) != 7 || rpu->header.use_prev_vdr_rpu_flag || !rpu->mapping.nlq_present) return NULL;
    const DoviNlqData* n = &rpu->mapping.nlq;
    for (int cmp = 0; cmp < 3; ++cmp) {
        /* One nonzero offset, slope or threshold in one component is enough for FEL. vdr_in_max is
           not compared, so a MEL may carry different values there. */
        if (n->nlq_offset[cmp] != 0 || n->linear_deadzone_slope_int[cmp] != 0 || n->linear_deadzone_slope[cmp] != 0 ||
            n->linear_deadzone_threshold_int[cmp] != 0 || n->linear_deadzone_threshold[cmp] != 0)
            return "FEL";
    }
    return "MEL";
}

/* Returns a heap copy that stays valid after the handle is converted or freed;
   dovi_rpu_free_header releases it. */
const DoviRpuDataHeader* dovi_rpu_get_header(const DoviRpuOpaque* rpu) {
    if (!rpu) return NULL;
    DoviRpuDataHeader* header = malloc(sizeof *header);
    if (!header) return NULL;
    *header = rpu->header;
    /* Both derived fields are filled in on the copy, from the handle's present state, so a header
       fetched before a conversion keeps the old answers. */
    header->guessed_profile = dovi_guess_profile(rpu);
    header->el_type = dovi_enhancement_layer_type(rpu);
    return header;
}

void dovi_rpu_free_header(const DoviRpuDataHeader* header) { free((void*)header); }

const DoviRpuDataMapping* dovi_rpu_get_data_mapping(const DoviRpuOpaque* rpu) {
    /* With a reused mapping the handle's own mapping was not filled by the parser, so NULL is
       returned instead of zeros that look like data. NULL may also mean a failed allocation. */
    if (!rpu || rpu->header.use_prev_vdr_rpu_flag) return NULL;
    DoviRpuDataMapping* mapping = malloc(sizeof *mapping);
    if (mapping) *mapping = rpu->mapping;
    return mapping;
}

void dovi_rpu_free_data_mapping(const DoviRpuDataMapping* mapping) { free((void*)mapping); }

const DoviVdrDmData* dovi_rpu_get_vdr_dm_data(const DoviRpuOpaque* rpu) {
    /* As with the mapping, absent metadata gives NULL, not a zeroed structure. Otherwise the
       caller gets its own copy, and changing it does not affect what is written. */
    if (!rpu || !rpu->header.vdr_dm_metadata_present_flag) return NULL;
    DoviVdrDmData* dm = malloc(sizeof *dm);
    if (dm) *dm = rpu->dm;
    return dm;
}

void dovi_rpu_free_vdr_dm_data(const DoviVdrDmData* dm) { free((void*)dm); }
