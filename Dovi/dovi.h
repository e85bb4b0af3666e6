#ifndef VARNU_DOVI_H
#define VARNU_DOVI_H
/*
 * Dolby Vision RPU library: reads the reference processing unit that a Dolby Vision HEVC stream
 * carries in NAL units of type 62 (UNSPEC62), converts it between the profiles the playback engine
 * presents (profile 7 with a minimal or full enhancement layer, and profile 5, to profile 8.1) and
 * writes it back as a NAL unit with its CRC32 and emulation prevention.
 *
 * Written from the published RPU syntax (rpu_data_header, vdr_rpu_data_payload with its mapping and
 * NLQ parameters, vdr_dm_data_payload with its extension blocks, rpu_data_crc32).
 *
 * Ownership: every pointer this library returns is owned by the caller and released with the free
 * function named beside its getter; every free function accepts NULL. Handles are not shared between
 * threads while in use; separate handles may be used on separate threads at the same time (the
 * library keeps no mutable global state beyond its CRC table, built once).
 *
 * Limits of what is read: one partition (num_x/y_partitions_minus1 = 0, the only layout Dolby
 * Vision streams use), rpu_type 2 with sequence information, at most nine pivots per component,
 * polynomial orders 1 and 2, MMR orders 1 to 3, and extension blocks of at most 255 bytes. An RPU
 * outside these limits is refused with DOVI_ERROR_UNSUPPORTED rather than guessed at.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DOVI_MAX_PIVOTS = 9,                 /* num_pivots_minus2 <= 7 */
    DOVI_MAX_PIECES = DOVI_MAX_PIVOTS - 1,
    DOVI_MAX_POLY_COEFS = 3,             /* poly_order_minus1 <= 1 */
    DOVI_MAX_MMR_ORDER = 3,              /* mmr_order_minus1 <= 2 */
    DOVI_MAX_EXT_BLOCKS = 32,            /* per extension-block list */
    DOVI_MAX_EXT_BLOCK_BYTES = 255
};

/* Results of parsing, converting and writing. 0 is success; every failure is negative. */
typedef enum DoviStatus {
    DOVI_OK = 0,
    DOVI_ERROR_INVALID_ARGUMENT = -1, /* a NULL pointer or an empty buffer */
    DOVI_ERROR_NOT_UNSPEC62 = -2,     /* the NAL header is not that of type 62 */
    DOVI_ERROR_TRUNCATED = -3,        /* the syntax runs past the end of the RPU */
    DOVI_ERROR_NO_TRAILING_BITS = -4, /* the NAL does not end with the rbsp stop bit 0x80 */
    DOVI_ERROR_BAD_PREFIX = -5,       /* the payload does not start with the RPU prefix 0x19 */
    DOVI_ERROR_CRC_MISMATCH = -6,     /* rpu_data_crc32 does not match the bytes it covers */
    DOVI_ERROR_UNSUPPORTED = -7,      /* valid syntax outside the limits above */
    DOVI_ERROR_INVALID_VALUE = -8,    /* a syntax element outside its range */
    DOVI_ERROR_TRAILING_DATA = -9,    /* bits left between the last element and the CRC */
    DOVI_ERROR_OUT_OF_MEMORY = -10,
    DOVI_ERROR_UNKNOWN_MODE = -11     /* dovi_convert_rpu_with_mode with a mode not listed below */
} DoviStatus;

/* A short English text for a status ("CRC32 mismatch", ...); never NULL. */
const char* dovi_status_description(int32_t status);

/* Conversion modes of dovi_convert_rpu_with_mode. */
enum {
    DOVI_CONVERT_NONE = 0,        /* the RPU is written back as read */
    DOVI_CONVERT_TO_MEL = 1,      /* profile 7 FEL: the NLQ parameters become those of a MEL */
    DOVI_CONVERT_TO_PROFILE81 = 2 /* profile 7 (MEL or FEL) or 5 becomes profile 8.1 */
};

/* Bytes owned by the library; release with dovi_data_free. */
typedef struct DoviData {
    const uint8_t* data;
    size_t len;
} DoviData;

/* rpu_data_header as read, led by two values the library derives from it. */
typedef struct DoviRpuDataHeader {
    /* 5, 7 or 8 as the header's fields imply (0 when they imply none of these): vdr_rpu_profile 0
     * with a full-range base layer is profile 5; vdr_rpu_profile 1 is profile 8 without and 7 with a
     * residual (an enhancement layer). */
    uint8_t guessed_profile;
    /* "FEL" or "MEL" for a profile 7 RPU that carries NLQ parameters (MEL: every component's
     * nlq_offset, deadzone slope and deadzone threshold are zero), NULL otherwise. Points to static
     * text. */
    const char* el_type;

    uint8_t nal_header[2]; /* the two NAL header bytes as read */
    uint8_t rpu_nal_prefix; /* 0x19 */
    uint8_t rpu_type;       /* u(6); 2 for Dolby Vision */
    uint16_t rpu_format;    /* u(11) */
    uint8_t vdr_rpu_profile;
    uint8_t vdr_rpu_level;
    bool vdr_seq_info_present_flag;
    bool chroma_resampling_explicit_filter_flag;
    uint8_t coefficient_data_type;   /* 0: fixed point, 1: 32-bit float bits */
    uint32_t coefficient_log2_denom; /* present when coefficient_data_type is 0 */
    uint8_t vdr_rpu_normalized_idc;
    bool bl_video_full_range_flag;
    uint32_t bl_bit_depth_minus8;
    uint32_t el_bit_depth_minus8;
    uint32_t vdr_bit_depth_minus8;
    bool spatial_resampling_filter_flag;
    uint8_t reserved_zero_3bits;
    bool el_spatial_resampling_filter_flag;
    bool disable_residual_flag;
    bool vdr_dm_metadata_present_flag;
    bool use_prev_vdr_rpu_flag;
    uint32_t prev_vdr_rpu_id;
    uint32_t vdr_rpu_id;
    uint32_t mapping_color_space;
    uint32_t mapping_chroma_format_idc;
    uint32_t num_pivots_minus2[3];
    uint16_t pred_pivot_value[3][DOVI_MAX_PIVOTS];
    bool nlq_present;       /* nlq_method_idc was coded (residual enabled, new mapping) */
    uint8_t nlq_method_idc; /* u(3); 0: linear with deadzone */
    uint32_t num_x_partitions_minus1;
    uint32_t num_y_partitions_minus1;
} DoviRpuDataHeader;

/* One component's reshaping curve: one piece between each pair of pivots. Fixed-point coefficients
 * are an integer part (*_int, se(v)) and a fraction of coefficient_log2_denom bits; with
 * coefficient_data_type 1 the fraction holds the 32 float bits and the integer part is 0. */
typedef struct DoviReshapingCurve {
    uint32_t mapping_idc[DOVI_MAX_PIECES]; /* 0: polynomial, 1: MMR */
    uint32_t poly_order_minus1[DOVI_MAX_PIECES];
    bool linear_interp_flag[DOVI_MAX_PIECES];
    int64_t poly_coef_int[DOVI_MAX_PIECES][DOVI_MAX_POLY_COEFS];
    uint64_t poly_coef[DOVI_MAX_PIECES][DOVI_MAX_POLY_COEFS];
    uint8_t mmr_order_minus1[DOVI_MAX_PIECES];
    int64_t mmr_constant_int[DOVI_MAX_PIECES];
    uint64_t mmr_constant[DOVI_MAX_PIECES];
    int64_t mmr_coef_int[DOVI_MAX_PIECES][DOVI_MAX_MMR_ORDER][7];
    uint64_t mmr_coef[DOVI_MAX_PIECES][DOVI_MAX_MMR_ORDER][7];
} DoviReshapingCurve;

/* The NLQ (non-linear quantisation) parameters of the residual, one set per component. */
typedef struct DoviNlqData {
    uint16_t nlq_offset[3]; /* EL bit depth bits */
    uint64_t vdr_in_max_int[3];
    uint64_t vdr_in_max[3];
    uint64_t linear_deadzone_slope_int[3];
    uint64_t linear_deadzone_slope[3];
    uint64_t linear_deadzone_threshold_int[3];
    uint64_t linear_deadzone_threshold[3];
} DoviNlqData;

/* vdr_rpu_data_payload: present when the header codes a new mapping (use_prev_vdr_rpu_flag 0). */
typedef struct DoviRpuDataMapping {
    DoviReshapingCurve curves[3];
    bool nlq_present; /* same as the header's */
    DoviNlqData nlq;
} DoviRpuDataMapping;

/* One ext_dm_data_block: its level, its declared length in bytes and its payload bits, most
 * significant first, exactly ext_block_length bytes' worth (alignment bits included). */
typedef struct DoviExtBlock {
    uint32_t length;
    uint8_t level;
    uint8_t payload[DOVI_MAX_EXT_BLOCK_BYTES];
} DoviExtBlock;

typedef struct DoviExtBlockList {
    uint32_t num_ext_blocks;
    DoviExtBlock blocks[DOVI_MAX_EXT_BLOCKS];
} DoviExtBlockList;

/* vdr_dm_data_payload: present when vdr_dm_metadata_present_flag is 1. The second extension-block
 * list (display management 4.0 levels) is present when bits remain after the first. */
typedef struct DoviVdrDmData {
    uint32_t affected_dm_metadata_id;
    uint32_t current_dm_metadata_id;
    uint32_t scene_refresh_flag;
    int16_t ycc_to_rgb_coef[9];   /* 2.13 fixed point */
    uint32_t ycc_to_rgb_offset[3];
    int16_t rgb_to_lms_coef[9];   /* 2.14 fixed point */
    uint16_t signal_eotf;
    uint16_t signal_eotf_param0;
    uint16_t signal_eotf_param1;
    uint32_t signal_eotf_param2;
    uint8_t signal_bit_depth;     /* u(5) */
    uint8_t signal_color_space;   /* u(2) */
    uint8_t signal_chroma_format; /* u(2) */
    uint8_t signal_full_range_flag; /* u(2) */
    uint16_t source_min_pq;       /* u(12) */
    uint16_t source_max_pq;       /* u(12) */
    uint16_t source_diagonal;     /* u(10) */
    DoviExtBlockList ext_blocks;
    bool has_second_ext_block_list;
    DoviExtBlockList second_ext_blocks;
} DoviVdrDmData;

typedef struct DoviRpuOpaque DoviRpuOpaque;

/* Parses one UNSPEC62 NAL unit: `buf` holds the unit from its two header bytes on, without a start
 * code or length prefix, still escaped (emulation prevention bytes in place). Returns a handle, or
 * NULL when the bytes are not a valid RPU (the CRC32 is checked). */
DoviRpuOpaque* dovi_parse_unspec62_nalu(const uint8_t* buf, size_t len);
/* The same, telling why through `status` (DOVI_OK with a handle). `status` may be NULL. */
DoviRpuOpaque* dovi_parse_unspec62_nalu_with_status(const uint8_t* buf, size_t len, DoviStatus* status);

/* Copies of the parsed parts; NULL for a NULL handle or a part the RPU does not carry. */
const DoviRpuDataHeader* dovi_rpu_get_header(const DoviRpuOpaque* rpu);
void dovi_rpu_free_header(const DoviRpuDataHeader* header);
const DoviRpuDataMapping* dovi_rpu_get_data_mapping(const DoviRpuOpaque* rpu);
void dovi_rpu_free_data_mapping(const DoviRpuDataMapping* mapping);
const DoviVdrDmData* dovi_rpu_get_vdr_dm_data(const DoviRpuOpaque* rpu);
void dovi_rpu_free_vdr_dm_data(const DoviVdrDmData* dm);

/* Converts the RPU in place (modes above). 0 on success (also when the RPU already is what the mode
 * asks for), a negative DoviStatus otherwise; a failed conversion leaves the RPU unchanged. */
int32_t dovi_convert_rpu_with_mode(DoviRpuOpaque* rpu, uint8_t mode);

/* The RPU as a NAL unit (header bytes, escaped payload, CRC32, stop bit), without start code or
 * length. NULL on failure. An RPU that was parsed and not converted is written back byte for byte
 * when its input was canonical: emulation prevention only where needed, zero alignment bits and
 * nothing after the stop bit. */
const DoviData* dovi_write_unspec62_nalu(DoviRpuOpaque* rpu);
void dovi_data_free(const DoviData* data);

void dovi_rpu_free(DoviRpuOpaque* rpu);

#ifdef __cplusplus
}
#endif

#endif /* VARNU_DOVI_H */
