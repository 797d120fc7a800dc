// The one place that picks the row kernels: the portable family on any
// machine, or the processor's own where it has one and the environment
// does not ask for the portable kernels (PNG2ANYMAP_KERNELS=portable), as
// the tests do to run both on the same machine.
#include <cstdlib>
#include <cstring>

#include "converter/row_code.h"

bool expands_palette(const ImageFacts& image, const OutputPlan& plan)
{
    return plan.path == ConversionPath::AfterDecode && plan.kind == AnymapKind::Pixmap &&
           image.color_type == PNG_COLOR_TYPE_PALETTE;
}

KernelFamily kernel_family()
{
    const char* name = std::getenv("PNG2ANYMAP_KERNELS");
    if (name && std::strcmp(name, "portable") == 0)
        return KernelFamily::Portable;
    return KernelFamily::Native;
}

static RowKernel select_portable_kernel(const Conversion& conversion)
{
    const OutputPlan& plan = conversion.plan;
    if (plan.path == ConversionPath::Direct)
        return nullptr;
    if (plan.wide && !plan.colours_kept)
        return select_wide_kernel(conversion);
    return select_8bit_kernel(conversion);
}

RowKernel select_kernel(const Conversion& conversion, KernelFamily family)
{
    // PAM tuples with alpha have portable kernels only, lookups and
    // stores; an alpha channel kept as stored, the common case, needs no
    // kernel at all.
    const OutputPlan& plan = conversion.plan;
    if (plan.pam_alpha && plan.path != ConversionPath::Direct)
        return select_pam_kernel(conversion);
    const RowKernel portable = select_portable_kernel(conversion);
#ifdef __SSE2__
    if (family == KernelFamily::Native && portable)
        return select_x86_kernel(conversion, portable);
#else
    (void)family;
#endif
    return portable;
}

void scale_16_to_8_portable(png_byte* row, std::size_t samples)
{
    for (std::size_t at = 0; at < samples; ++at) {
        const unsigned value = unsigned(row[2 * at]) << 8 | row[2 * at + 1];
        row[at] = png_byte(((value * 65281u >> 16) + 128) >> 8);
    }
}

SampleScaler select_sample_scaler(KernelFamily family)
{
#ifdef __SSE2__
    if (family == KernelFamily::Native)
        return scale_16_to_8_sse2;
#else
    (void)family;
#endif
    return scale_16_to_8_portable;
}

RowConverter make_row_converter(const Conversion& conversion, const RowTables* tables,
                                KernelState* state, KernelFamily family)
{
    return RowConverter{&conversion,
                        tables,
                        state,
                        select_kernel(conversion, family),
                        select_kernel(conversion, KernelFamily::Portable),
                        select_sample_scaler(family)};
}
