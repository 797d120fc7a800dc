// The libpng frame: the decoding run, in which one PNG stream is read
// whole and then written as one anymap. A decoder error anywhere in the
// stream therefore leaves standard output empty.
//
// A run whose fast path declines the image data (input.cpp) starts again
// from the beginning of the stream without it. The second run says
// nothing the first one has already said: every message of the first run
// came before the image data could make a difference, so the second run's
// first messages are the same ones.
//
// libpng reports errors by longjmp back to decode_run. Everything that
// lives in that frame, or in a function it calls that calls libpng, is
// plain data: no destructor may be skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "converter/arithmetic.h"
#include "converter/converter.h"

#include <cstdarg>

#include <sys/stat.h>

#ifdef __linux__
#include <sys/mman.h>
static constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;
#endif

static constexpr std::size_t input_buffer_bytes = std::size_t(256) << 10;

// The stream buffer for the input: the whole file in one read where it is
// smaller than the large buffer, which a small file would only pay for in
// a mapping of its own.
static std::size_t input_buffer_size(std::FILE* input)
{
    struct stat status;
    if (fstat(fileno(input), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < 0 || std::size_t(status.st_size) >= input_buffer_bytes)
        return input_buffer_bytes;
    // One byte more, so that the end of the file is seen on the same read.
    return std::size_t(status.st_size) + 1;
}

// What a run has printed, and how much of it a second run leaves out.
struct Messages {
    int said;
    int to_skip;
};

// Everything of a run that libpng's callbacks reach, through its error
// pointer and its read pointer.
struct DecodeRun {
    PngInput input;
    Messages messages;
    bool restart;  // the fast path gave up: the stream is to be read again
};
static_assert(std::is_trivially_destructible_v<DecodeRun>);

static bool say_now(Messages& messages)
{
    ++messages.said;
    if (messages.to_skip > 0) {
        --messages.to_skip;
        return false;
    }
    return true;
}

[[gnu::format(printf, 2, 3)]] static void say(Messages& messages, const char* format, ...)
{
    if (!say_now(messages))
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    tool_message("%s", text);
}

static int stored_channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Copies out of the info record everything the plan and the rows need.
static void read_image_facts(png_structp png, png_infop info, ImageFacts* image)
{
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr,
                 nullptr);
    // Each getter answers only for a chunk the info record holds. Asking
    // for those first spares a run the calls, and their binding at the
    // first call, for the chunks an image lacks: most have none of them.
    const png_uint_32 valid = png_get_valid(
        png, info, PNG_INFO_PLTE | PNG_INFO_tRNS | PNG_INFO_sBIT | PNG_INFO_bKGD | PNG_INFO_gAMA);
    std::memset(image, 0, sizeof *image);
    image->width = width;
    image->height = height;
    image->bit_depth = bit_depth;
    image->color_type = color_type;
    image->channels = stored_channels(color_type);
    image->interlaced = interlace != PNG_INTERLACE_NONE;

    png_colorp palette = nullptr;
    int palette_count = 0;
    if ((valid & PNG_INFO_PLTE) && png_get_PLTE(png, info, &palette, &palette_count) &&
        palette) {
        image->palette_count = palette_count < 0 ? 0 : palette_count > 256 ? 256 : palette_count;
        std::memcpy(image->palette, palette, sizeof(png_color) * std::size_t(image->palette_count));
    }

    png_bytep trans_alpha = nullptr;
    int trans_count = 0;
    png_color_16p trans_color = nullptr;
    if ((valid & PNG_INFO_tRNS) &&
        png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color)) {
        image->has_trns = true;
        if (color_type == PNG_COLOR_TYPE_PALETTE && trans_alpha) {
            image->trans_count = trans_count < 0 ? 0 : trans_count > 256 ? 256 : trans_count;
            std::memcpy(image->trans_alpha, trans_alpha, std::size_t(image->trans_count));
        } else if (trans_color) {
            image->trans_color = *trans_color;
        }
    }

    png_color_8p sig = nullptr;
    if ((valid & PNG_INFO_sBIT) && png_get_sBIT(png, info, &sig) && sig) {
        image->has_sbit = true;
        image->sbit = *sig;
    }
    png_color_16p bkgd = nullptr;
    if ((valid & PNG_INFO_bKGD) && png_get_bKGD(png, info, &bkgd) && bkgd) {
        image->has_bkgd = true;
        image->bkgd = *bkgd;
    }
    // The info record's flag says whether the image has a usable gAMA: libpng
    // clears it when it finds the colour information inconsistent (a second
    // gAMA, a bad sRGB after the gAMA), yet still answers the value.
    png_fixed_point gamma = 0;
    if ((valid & PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma)) {
        image->has_gamma = true;
        image->image_gamma = float(gamma / 100000.0);
    }
}

static void report_header(Messages& messages, const ImageFacts& image)
{
    static const char* const kind_words[7] = {"gray", "", "truecolor", "palette",
                                              "gray", "", "truecolor"};
    const int type = image.color_type;
    const char* suffix = type & PNG_COLOR_MASK_ALPHA ? "+alpha" : "";
    if (image.has_trns)
        suffix = "+transparency";
    char gamma_text[64] = "";
    if (image.has_gamma)
        std::snprintf(gamma_text, sizeof gamma_text, ", image gamma = %4.2f",
                      double(image.image_gamma));
    say(messages, "reading a %d x %d image, %d bit%s %s%s%s%s", int(image.width),
                 int(image.height), image.bit_depth, image.bit_depth > 1 ? "s" : "",
                 type >= 0 && type <= 6 ? kind_words[type] : "", suffix, gamma_text,
                 image.interlaced ? ", Adam7 interlaced" : "");
}

static void report_significant_bits(Messages& messages, const ImageFacts& image,
                                    SignificantBitsNote note)
{
    const png_color_8& sig = image.sbit;
    switch (note) {
    case SignificantBitsNote::Gray:
        say(messages, "image has fewer significant bits, writing file with %d bits", sig.gray);
        break;
    case SignificantBitsNote::Alpha:
        say(messages, "image has fewer significant bits, writing file with %d bits", sig.alpha);
        break;
    case SignificantBitsNote::Channels:
        say(messages, "image has fewer significant bits, writing file with %d bits per channel",
                     sig.red);
        break;
    case SignificantBitsNote::Unequal:
        say(messages, "different bit depths for color channels not supported");
        say(messages, "writing file with %dbit resolution", image.bit_depth);
        break;
    case SignificantBitsNote::None:
        break;
    }
}

static void report_gamma(Messages& messages, const ImageFacts& image,
                         const ConverterSettings& settings)
{
    if (settings.display_gamma == no_display_gamma || !settings.verbose)
        return;
    if (image.has_gamma)
        say(messages, "image gamma is %4.2f, converted for display gamma of %4.2f",
                     double(image.image_gamma), double(settings.display_gamma));
    else
        say(messages, "image gamma assumed 1.0, converted for display gamma of %4.2f",
                     double(settings.display_gamma));
}

// The hint names a tool of the same family; scripts match this line, so
// it stays word for word.
static void warn_non_square(png_structp png, png_infop info)
{
    png_uint_32 x_density = 0, y_density = 0;
    int unit = 0;
    if (!png_get_valid(png, info, PNG_INFO_pHYs) ||
        !png_get_pHYs(png, info, &x_density, &y_density, &unit))
        return;
    // A density of 0 gives no ratio to correct by.
    if (x_density == 0 || y_density == 0)
        return;
    const float ratio = float(double(x_density) / double(y_density));
    if (ratio == 1.0f)
        return;
    if (ratio < 1.0f)
        tool_message("warning - non-square pixels; to fix do a 'gridfit -%cscale %g'", 'x',
                     1.0 / double(ratio));
    else
        tool_message("warning - non-square pixels; to fix do a 'gridfit -%cscale %g'", 'y',
                     double(ratio));
}

static const char* kind_name(AnymapKind kind)
{
    switch (kind) {
    case AnymapKind::Bitmap:
        return "PBM";
    case AnymapKind::Graymap:
        return "PGM";
    default:
        return "PPM";
    }
}

static AnymapFormat raw_format_of(AnymapKind kind)
{
    switch (kind) {
    case AnymapKind::Bitmap:
        return pbm_raw_format;
    case AnymapKind::Graymap:
        return pgm_raw_format;
    default:
        return ppm_raw_format;
    }
}

// The decoded image: one block, rows top first and back to back, so that
// the anymap body can go out in one write, and the row table over it. The
// pointers change after the setjmp; volatile keeps them where a leak
// checker finds them when a decoder error ends the run.
struct ImageBuffer {
    png_bytep volatile block;
    std::size_t size;
    bool mapped;
    png_bytepp volatile rows;
};
static_assert(std::is_trivially_destructible_v<ImageBuffer>);

// Fresh memory, zeroed where asked. On Linux a large block is mapped
// directly (and so zeroed) and asked to use huge pages: an image is
// written once, front to back, and 2 MiB pages cost the decoder a few
// hundred page faults instead of one every 4 KiB.
static void alloc_block(ImageBuffer* buffer, bool zeroed)
{
#ifdef __linux__
    if (buffer->size >= huge_page_bytes) {
        void* block = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return;
        madvise(block, buffer->size, MADV_HUGEPAGE);
        buffer->block = static_cast<png_bytep>(block);
        buffer->mapped = true;
        return;
    }
#endif
    buffer->block = static_cast<png_bytep>(zeroed ? std::calloc(buffer->size, 1)
                                                  : std::malloc(buffer->size));
}

// One request fails at once for a header that declares more than memory
// holds. The decoder writes every byte of every row, except the unused
// bits of a bitmap row's last byte, which it leaves alone: only a bitmap's
// block starts zeroed.
static void alloc_image(const ImageFacts& image, const OutputPlan& plan, ImageBuffer* buffer)
{
    const std::size_t row_bytes = plan.row_bytes;
    const std::size_t rows = image.height;
    if (row_bytes != 0 && rows > (SIZE_MAX - 1) / row_bytes)
        tool_error("couldn't alloc space for image");
    // The block first: a header that declares more than memory holds
    // fails there, before anything else is taken.
    buffer->size = rows * row_bytes + 1;
    alloc_block(buffer, plan.kind == AnymapKind::Bitmap);
    if (!buffer->block)
        tool_error("couldn't alloc space for image");
    // libpng refuses a height of 0, so the table has at least one entry.
    buffer->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * rows));
    if (!buffer->rows)
        tool_error("couldn't alloc space for image");
    for (std::size_t row = 0; row < rows; ++row)
        buffer->rows[row] = buffer->block + row * row_bytes;
}

static void release_image(ImageBuffer* buffer)
{
    std::free(buffer->rows);
#ifdef __linux__
    if (buffer->mapped) {
        munmap(buffer->block, buffer->size);
        return;
    }
#endif
    std::free(buffer->block);
}

// The gamma table over 0 to maxval, with the arithmetic of record's bits:
// pow for each of at most 256 entries, the approximation for the many of a
// wide table. A wide table covers every WideSample value, so that no
// lookup can leave it; values above maxval cannot occur and take maxval's
// entry.
static std::uint16_t* build_gamma_table(const OutputPlan& plan)
{
    const unsigned top = plan.maxval;
    const unsigned entries = plan.wide ? 65536u : top + 1;
    auto* table = tool_alloc_row_of<std::uint16_t>(int(entries));
    if (plan.wide) {
        gamma_entries(0, top + 1, top, plan.total_gamma, table);
    } else {
        for (unsigned i = 0; i <= top; ++i)
            table[i] = gamma_entry(i, top, plan.total_gamma);
    }
    for (unsigned i = top + 1; i < entries; ++i)
        table[i] = table[top];
    return table;
}

// libpng's own warning line, except for one warning that must stop the
// run: a chunk that declares more data than libpng would ever allocate for
// one is only warned about, and then allocated and cleared in full before
// the read fails, so a file of forty bytes could take two gigabytes. Image
// data is the exception: libpng reads it piece by piece and allocates
// nothing of the declared size, so there its own handling stands.
static void decoder_warning(png_structp png, png_const_charp message)
{
    constexpr png_uint_32 image_data = 0x49444154;  // "IDAT"
    auto& run = *static_cast<DecodeRun*>(png_get_error_ptr(png));
    // A warning while the fast path has the image data would come from its
    // copy of the data, not from the file.
    if (run.input.phase == FastPhase::Inflating) {
        run.input.declined = "libpng warned about the inflated data";
        png_error(png, "declined");
    }
    if (std::strstr(message, "chunk data is too large") &&
        png_get_io_chunk_type(png) != image_data)
        png_error(png, message);
    if (say_now(run.messages))
        std::fprintf(stderr, "libpng warning: %s\n", message);
}

// libpng's own error line, except while the fast path has the image data:
// then the run is declined and the next run meets the error, if the file
// holds one, where today's decoder would.
static void decoder_error(png_structp png, png_const_charp message)
{
    auto& run = *static_cast<DecodeRun*>(png_get_error_ptr(png));
    if (run.input.phase == FastPhase::Inflating) {
        run.restart = true;
        if (!run.input.declined)
            run.input.declined = "libpng failed on the inflated data";
    } else {
        std::fprintf(stderr, "libpng error: %s\n", message);
    }
    png_longjmp(png, 1);
}

// libpng calls this for every row (or interlace pass row) once its own
// transforms are done; the row is converted where it lies.
static void convert_in_decoder(png_structp png, png_row_infop row_info, png_bytep data)
{
    const auto& converter = *static_cast<const RowConverter*>(png_get_user_transform_ptr(png));
    const OutputPlan& plan = converter.conversion->plan;
    if (plan.decoder_scales)
        converter.scale_16_to_8(data, std::size_t(row_info->width) * row_info->channels);
    if (plan.path == ConversionPath::InDecode)
        converter.kernel(converter, data, data, row_info->width);
}

void request_row_transforms(png_structp png, const RowConverter* converter)
{
    const ImageFacts& image = converter->conversion->image;
    const OutputPlan& plan = converter->conversion->plan;
    if (image.bit_depth < 8 && !plan.packed)
        png_set_packing(png);
    const bool in_decode = plan.path == ConversionPath::InDecode;
    if (!plan.decoder_scales && !in_decode)
        return;
    png_set_read_user_transform_fn(png, convert_in_decoder);
    // libpng hands the pointer back as void*; the callback only reads.
    void* context = const_cast<RowConverter*>(converter);
    if (!in_decode) {
        png_set_user_transform_info(png, context, 8, image.channels);
        return;
    }
    const int depth = plan.wide ? 16 : 8;
    if (plan.pam) {
        png_set_user_transform_info(png, context, depth, plan.tuple_depth);
        return;
    }
    switch (plan.kind) {
    case AnymapKind::Bitmap:
        png_set_user_transform_info(png, context, 1, 1);
        break;
    case AnymapKind::Graymap:
        png_set_user_transform_info(png, context, depth, 1);
        break;
    default:
        png_set_user_transform_info(png, context, depth, 3);
        break;
    }
}

// One reading of the stream, and the anymap written if it is sound.
// Returns false where the fast path declined and nothing was written.
static bool decode_run(DecodeRun* run, const ConverterSettings& settings)
{
    // The fast path's own error line is none: see decoder_error.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, run, decoder_error,
                                             decoder_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info)
        tool_error("Cannot allocate PNGLIB structures");

    // Plain data, alive for the whole run; libpng reaches the reader and
    // the converter through its own user pointers.
    Conversion conversion;
    RowConverter converter;
    ImageBuffer buffer = {};
    // Taken after the setjmp, released at the end; volatile for the same
    // reason as the image buffer's pointers.
    std::uint16_t* volatile gamma_table = nullptr;
    RowTables* volatile tables = nullptr;
    KernelState* volatile state = nullptr;

    // libpng has already printed its line when it jumps back here.
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_read_struct(&png, &info, nullptr);
        if (!run->restart)
            tool_error("setjmp returns error condition");
        release_image(&buffer);
        std::free(state);
        std::free(tables);
        tool_free_row(gamma_table);
        release_fast_path(&run->input);
        return false;
    }
    // A damaged chunk, ancillary or critical, ends the run.
    read_png_stream(png, info, &run->input);
    png_read_info(png, info);

    // Everything the conversion reads, fixed before the image is read; the
    // plan's messages follow the allocation, whose failure would come first.
    conversion.settings = settings;
    ImageFacts& image = conversion.image;
    read_image_facts(png, info, &image);
    if (settings.verbose)
        report_header(run->messages, image);
    const OutputPlan& plan = conversion.plan = plan_output(image, settings);
    conversion.by_maxval = divisor_of(plan.maxval);
    if (plan.gamma)
        gamma_table = build_gamma_table(plan);
    conversion.gamma_table = gamma_table;
    tables = make_row_tables(conversion);
    state = make_kernel_state(conversion);
    converter = make_row_converter(conversion, tables, state, kernel_family());

    alloc_image(image, plan, &buffer);
    request_row_transforms(png, &converter);
    report_significant_bits(run->messages, image, plan.note);
    report_gamma(run->messages, image, settings);

    png_read_image(png, buffer.rows);
    png_read_end(png, info);

    if (settings.show_text)
        report_text_chunks(png, info);
    warn_non_square(png, info);
    // The decoder's buffers, its inflate window among them, go back to the
    // heap before the writer takes its own: pages the process has already
    // touched are much cheaper than fresh ones.
    png_destroy_read_struct(&png, &info, nullptr);
    close_input(&run->input);

    const std::size_t batch_bytes = batch_bytes_for(image, plan);
    auto* batch = batch_bytes ? tool_alloc_row_of<png_byte>(int(batch_bytes)) : nullptr;
    if (settings.verbose)
        tool_message("writing a %s file", plan.pam ? "PAM" : kind_name(plan.kind));

    if (plan.pam) {
        PamHeader header = {int(image.width), int(image.height), plan.tuple_depth, plan.maxval,
                            {}};
        std::snprintf(header.tuple_type, sizeof header.tuple_type, "%s", plan.tuple_type);
        pam_write_header(stdout, &header);
    } else if (plan.wide)
        pnm_write_header_wide(stdout, int(image.width), int(image.height), plan.maxval,
                              raw_format_of(plan.kind), plan.plain);
    else
        pnm_write_header(stdout, int(image.width), int(image.height), Sample(plan.maxval),
                         raw_format_of(plan.kind), plan.plain);
    write_rows(converter, buffer.rows, batch, batch_bytes);

    // What the run took it gives back; a failure ends the process before,
    // and the process's end releases everything.
    tool_free_row(batch);
    release_image(&buffer);
    std::free(state);
    std::free(tables);
    tool_free_row(gamma_table);
    return true;
}

void convert_image(std::FILE* input, const ConverterSettings& settings)
{
    // The decoder asks for a few kilobytes at a time; a larger stream
    // buffer saves most of the system calls. Nothing has been read yet.
    std::setvbuf(input, nullptr, _IOFBF, input_buffer_size(input));
    DecodeRun run;
    std::memset(&run, 0, sizeof run);
    open_input(&run.input, input, inflate_path());
    const bool trace = std::getenv("PNG2ANYMAP_TRACE_INFLATE") != nullptr;
    if (decode_run(&run, settings)) {
        if (trace)
            tool_message("image data inflated by %s%s%s",
                         run.input.phase == FastPhase::Done ? "ISA-L" : "zlib",
                         run.input.declined ? ": " : "",
                         run.input.declined ? run.input.declined : "");
        return;
    }
    const char* declined = run.input.declined;
    if (!rewind_input(&run.input))
        tool_error("cannot read the input again");
    run.messages.to_skip = run.messages.said;
    run.messages.said = 0;
    run.restart = false;
    decode_run(&run, settings);
    if (trace)
        tool_message("image data inflated by zlib, after ISA-L: %s", declined);
}
