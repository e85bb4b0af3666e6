/*
 * Profile conversions of a parsed RPU. Each decides whether it applies before it changes anything,
 * so a refused conversion leaves the handle as it was.
 *
 * To profile 8.1 from profile 7: the residual goes (disable_residual_flag set, no NLQ parameters,
 * no enhancement-layer resampling); the reshaping curves and the display management metadata stay,
 * so the HDR10 base layer is reshaped as the profile 7 stream would without its enhancement layer.
 *
 * To profile 8.1 from profile 5: the base layer is taken as HDR10 (limited-range BT.2020 YCbCr, PQ),
 * which is what a stream whose profile 5 label contradicts its picture carries: the reshaping
 * becomes the identity (one linear piece over the whole code range per component), and the display
 * management's YCbCr-to-RGB and RGB-to-LMS matrices become those of BT.2020 with a limited-range
 * signal. Scene and trim metadata (the extension blocks) stay.
 *
 * To MEL from profile 7 FEL: every component's NLQ offset, deadzone slope and threshold become 0 and
 * its vdr_in_max 1, so the enhancement layer contributes nothing.
 */
#include <string.h>

#include "Dovi/dovi_internal.h"

/* 1.0 as a coefficient: integer part 1 in fixed point, the bits of 1.0f in float form. */
static void unit_coefficient(const DoviRpuDataHeader* h, uint64_t* integer, uint64_t* fraction) {
    if (h->coefficient_data_type == 0) {
        *integer = 1;
        *fraction = 0;
    } else {
        *integer = 0;
        *fraction = 0x3F800000u;
    }
}

static void clear_residual(DoviRpuOpaque* rpu) {
    rpu->header.disable_residual_flag = true;
    rpu->header.el_spatial_resampling_filter_flag = false;
    rpu->header.nlq_present = false;
    rpu->header.nlq_method_idc = 0;
    rpu->mapping.nlq_present = false;
    memset(&rpu->mapping.nlq, 0, sizeof rpu->mapping.nlq);
}

static void set_identity_mapping(DoviRpuOpaque* rpu) {
    DoviRpuDataHeader* h = &rpu->header;
    h->mapping_color_space = 0;
    h->mapping_chroma_format_idc = 0;
    const uint16_t top = (uint16_t)((1u << (h->bl_bit_depth_minus8 + 8)) - 1);
    for (int cmp = 0; cmp < 3; ++cmp) {
        h->num_pivots_minus2[cmp] = 0;
        memset(h->pred_pivot_value[cmp], 0, sizeof h->pred_pivot_value[cmp]);
        h->pred_pivot_value[cmp][1] = top;
        DoviReshapingCurve* curve = &rpu->mapping.curves[cmp];
        memset(curve, 0, sizeof *curve);
        curve->mapping_idc[0] = 0;
        curve->poly_order_minus1[0] = 0;
        curve->linear_interp_flag[0] = false;
        uint64_t integer = 0;
        uint64_t fraction = 0;
        unit_coefficient(h, &integer, &fraction);
        curve->poly_coef_int[0][1] = (int64_t)integer;
        curve->poly_coef[0][1] = fraction;
    }
}

/* BT.2020 non-constant luminance, limited range, in the display management's fixed point: the
 * YCbCr-to-RGB matrix in 2.13 (Kr 0.2627, Kb 0.0593, luma scale 255/219, chroma scale 255/224) and
 * offsets as fractions of full scale in 28 bits (16/256 luma, 128/256 chroma); the RGB-to-LMS
 * matrix of BT.2100 ICtCp in 2.14 (its published twelfths of 4096, times four). */
static const int16_t kBt2020YccToRgb[9] = {9567, 0, 13792, 9567, -1539, -5344, 9567, 17597, 0};
static const uint32_t kBt2020YccToRgbOffset[3] = {16777216u, 134217728u, 134217728u};
static const int16_t kBt2020RgbToLms[9] = {6752, 8584, 1048, 2732, 11804, 1848, 396, 1236, 14752};

static void set_hdr10_display_management(DoviRpuOpaque* rpu) {
    DoviVdrDmData* dm = &rpu->dm;
    memcpy(dm->ycc_to_rgb_coef, kBt2020YccToRgb, sizeof kBt2020YccToRgb);
    memcpy(dm->ycc_to_rgb_offset, kBt2020YccToRgbOffset, sizeof kBt2020YccToRgbOffset);
    memcpy(dm->rgb_to_lms_coef, kBt2020RgbToLms, sizeof kBt2020RgbToLms);
    dm->signal_color_space = 0;     /* YCbCr */
    dm->signal_full_range_flag = 0; /* limited */
}

static int32_t convert_to_mel(DoviRpuOpaque* rpu) {
    if (dovi_guess_profile(rpu) != 7 || rpu->header.use_prev_vdr_rpu_flag || !rpu->mapping.nlq_present) return DOVI_OK;
    DoviNlqData* n = &rpu->mapping.nlq;
    for (int cmp = 0; cmp < 3; ++cmp) {
        n->nlq_offset[cmp] = 0;
        unit_coefficient(&rpu->header, &n->vdr_in_max_int[cmp], &n->vdr_in_max[cmp]);
        n->linear_deadzone_slope_int[cmp] = 0;
        n->linear_deadzone_slope[cmp] = 0;
        n->linear_deadzone_threshold_int[cmp] = 0;
        n->linear_deadzone_threshold[cmp] = 0;
    }
    return DOVI_OK;
}

static int32_t convert_to_profile81(DoviRpuOpaque* rpu) {
    switch (dovi_guess_profile(rpu)) {
        case 8:
            return DOVI_OK;
        case 7:
            clear_residual(rpu);
            return DOVI_OK;
        case 5:
            rpu->header.vdr_rpu_profile = 1;
            rpu->header.bl_video_full_range_flag = false;
            clear_residual(rpu);
            if (!rpu->header.use_prev_vdr_rpu_flag) set_identity_mapping(rpu);
            if (rpu->header.vdr_dm_metadata_present_flag) set_hdr10_display_management(rpu);
            return DOVI_OK;
        default:
            return DOVI_ERROR_UNSUPPORTED;
    }
}

int32_t dovi_convert_rpu_with_mode(DoviRpuOpaque* rpu, uint8_t mode) {
    if (!rpu) return DOVI_ERROR_INVALID_ARGUMENT;
    switch (mode) {
        case DOVI_CONVERT_NONE: return DOVI_OK;
        case DOVI_CONVERT_TO_MEL: return convert_to_mel(rpu);
        case DOVI_CONVERT_TO_PROFILE81: return convert_to_profile81(rpu);
        default: return DOVI_ERROR_UNKNOWN_MODE;
    }
}
