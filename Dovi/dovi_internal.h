#ifndef VARNU_DOVI_INTERNAL_H
#define VARNU_DOVI_INTERNAL_H
/* Private: the parsed RPU behind a DoviRpuOpaque handle. */
#include "Dovi/dovi.h"

struct DoviRpuOpaque {
    DoviRpuDataHeader header;   /* guessed_profile and el_type are derived when the header is read */
    DoviRpuDataMapping mapping; /* meaningful when header.use_prev_vdr_rpu_flag is 0 */
    DoviVdrDmData dm;           /* meaningful when header.vdr_dm_metadata_present_flag is 1 */
};

/* The profile the header implies (see DoviRpuDataHeader.guessed_profile). */
uint8_t dovi_guess_profile(const struct DoviRpuOpaque* rpu);
/* "FEL", "MEL" or NULL (see DoviRpuDataHeader.el_type). */
const char* dovi_enhancement_layer_type(const struct DoviRpuOpaque* rpu);

#endif /* VARNU_DOVI_INTERNAL_H */
