// The libpng frame: the decoding run, in which one PNG stream is read and
// written as one anymap, so that a decoder error anywhere in the stream
// leaves nothing on standard output. How depends on where the output goes
// (OutputKind): rows go straight out where a failure can take them back
// (a regular file, cut back to its length) or nobody sees them; elsewhere
// the decoded image is held until the stream has been read to its end,
// and an image above the memory budget is read twice instead: once to
// check every byte of the stream, keeping no row, once to write it.
//
// A run whose fast path declines the image data (input.cpp) starts again
// from the beginning of the stream without it. The second run says
// nothing the first one has already said: every message of the first run
// came before the image data could make a difference, so the second run's
// first messages are the same ones.
//
// What needs no libpng frame lives beside it: the messages and the image
// report (report.cpp), standard output and its taking back (output.cpp),
// the whole-image buffer (image_buffer.cpp).
//
// libpng reports errors by longjmp back to decode_run. Everything that
// lives in that frame, or in a function it calls that calls libpng, is
// plain data: no destructor may be skipped.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "converter/arithmetic.h"
#include "converter/converter.h"
#include "converter/run_parts.h"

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

// Decoded images held whatever the output, below any memory budget.
static constexpr std::uint64_t small_image_bytes = std::uint64_t(4) << 20;

// Everything of a run that libpng's callbacks reach, through its error
// pointer and its read pointer.
struct DecodeRun {
    PngInput input;
    Messages messages;
    bool restart;  // the fast path gave up: the stream is to be read again
    Output output;
    std::uint64_t memory_budget;
    // The stream has been read through once and found sound: this run
    // writes it, and has nothing left to say after the rows.
    bool checked;
    bool check_muted;  // the check said nothing after the header
    RowStream* volatile stream;  // the rows on their way out, while they are
};
static_assert(std::is_trivially_destructible_v<DecodeRun>);

// How one reading of the stream goes.
enum class RunWay : int {
    Whole,   // the decoded image held, written once the stream is read
    Stream,  // rows written as they are decoded
    Check,   // rows decoded and dropped: the stream is to be read again
};

enum class RunEnd : int {
    Written,
    Declined,  // the fast path gave up; nothing stays written
    Checked,   // the stream is sound; nothing was written
};

static const char* kind_name(const OutputPlan& plan)
{
    if (plan.pam)
        return "PAM";
    switch (plan.kind) {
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
    } else if (!run.messages.muted) {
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

// tool_error's hook: the run it ends takes back what it wrote.
static void take_back_on_error(void* context)
{
    auto* run = static_cast<DecodeRun*>(context);
    if (run->stream) {
        stop_row_stream(run->stream);
        run->stream = nullptr;
    }
    take_back(run->output);
}

// How a run reads the stream. An interlaced image's rows are final only
// with the last pass, so it is held whatever its size.
static RunWay run_way(const DecodeRun& run, const ImageFacts& image, const OutputPlan& plan)
{
    if (image.interlaced)
        return RunWay::Whole;
    const std::uint64_t held = std::uint64_t(plan.row_bytes) * image.height;
    if (run.checked)
        return RunWay::Stream;
    // A small image costs little to hold, and bands cost it more than
    // they save: it goes out in one write wherever the output goes, unless
    // the memory budget is smaller still.
    if (held <= std::min(small_image_bytes, run.memory_budget))
        return RunWay::Whole;
    if (run.output.kind != OutputKind::Kept)
        return RunWay::Stream;
    return held <= run.memory_budget ? RunWay::Whole : RunWay::Check;
}

static void skip_row(const RowConverter&, const png_byte*, png_byte*, png_uint_32) {}
static void skip_samples(png_byte*, std::size_t) {}

static void write_header(const ImageFacts& image, const OutputPlan& plan)
{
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
}

// What the decoder leaves to say once the stream is read.
static void report_after_image(png_structp png, png_infop info, const ConverterSettings& settings)
{
    if (settings.show_text)
        report_text_chunks(png, info);
    warn_non_square(png, info);
}

// The rest of a run that keeps no whole image: band after band of rows
// into the row stream, or, for a check, every row into one row that is
// dropped; then the end of the stream. Called from decode_run's frame, so
// plain data only; converter lives as long as the read.
static void streamed_run(DecodeRun* run, png_structp png, png_infop info, RunWay way,
                         RowConverter* converter, png_bytep volatile* check_row)
{
    const Conversion& conversion = *converter->conversion;
    const ImageFacts& image = conversion.image;
    const OutputPlan& plan = conversion.plan;
    const ConverterSettings& settings = conversion.settings;
    if (way == RunWay::Check) {
        // The kernels cannot fail, so a check leaves them out.
        converter->kernel = skip_row;
        converter->scale_16_to_8 = skip_samples;
        *check_row = static_cast<png_bytep>(std::malloc(plan.row_bytes ? plan.row_bytes : 1));
        if (!*check_row)
            tool_error("couldn't alloc space for image");
    } else {
        write_header(image, plan);
        run->stream = open_row_stream(*converter);
    }
    request_row_transforms(png, converter);
    report_significant_bits(run->messages, image, plan.note);
    report_gamma(run->messages, image, settings);

    if (way == RunWay::Check) {
        for (png_uint_32 row = 0; row < image.height; ++row)
            png_read_row(png, *check_row, nullptr);
    } else {
        for (png_uint_32 row = 0; row < image.height;) {
            png_uint_32 rows = 0;
            png_byte* band = row_stream_band(run->stream, &rows);
            if (rows > image.height - row)
                rows = image.height - row;
            for (png_uint_32 at = 0; at < rows; ++at) {
                png_byte* place = band + at * plan.row_bytes;
                // The decoder leaves the unused bits of a bitmap row's last
                // byte alone; they start at 0 as in the image buffer, not
                // as an earlier band left them.
                if (plan.kind == AnymapKind::Bitmap)
                    place[plan.row_bytes - 1] = 0;
                png_read_row(png, place, nullptr);
            }
            row_stream_put(run->stream, rows);
            row += rows;
        }
    }
    png_read_end(png, info);

    // A checked stream's second reading has said all this before, unless
    // the check was muted; a muted check says none of it.
    const bool says_after = run->checked ? run->check_muted : !run->messages.muted;
    if (says_after)
        report_after_image(png, info, settings);
    png_destroy_read_struct(&png, &info, nullptr);
    if (way == RunWay::Check) {
        std::free(*check_row);
        *check_row = nullptr;
        release_fast_path(&run->input);
    } else {
        close_input(&run->input);
    }
    if (settings.verbose && says_after)
        tool_message("writing a %s file", kind_name(plan));
    if (run->stream) {
        close_row_stream(run->stream);
        run->stream = nullptr;
    }
}

// One reading of the stream, and the anymap written if it is sound.
static RunEnd decode_run(DecodeRun* run, const ConverterSettings& settings)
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

    // A row to decode into and drop, while the stream is checked.
    png_bytep volatile check_row = nullptr;

    // libpng has already printed its line when it jumps back here.
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp)
        png_destroy_read_struct(&png, &info, nullptr);
        // An image too large to hold fails, as it always has, for want of
        // memory: see the check below.
        if (!run->restart && run->messages.muted)
            tool_error("couldn't alloc space for image");
        if (!run->restart)
            tool_error("setjmp returns error condition");
        if (run->stream) {
            stop_row_stream(run->stream);
            run->stream = nullptr;
        }
        std::free(check_row);
        release_image(&buffer);
        std::free(state);
        std::free(tables);
        tool_free_row(gamma_table);
        release_fast_path(&run->input);
        return RunEnd::Declined;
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

    RunWay way = run_way(*run, image, plan);
    // An image the whole-image buffer could not have held used to fail
    // here, whatever the rest of the file: it is checked first without a
    // word, so that a damaged one still fails with the allocator's line
    // alone, and a sound one is then written with every message.
    run->messages.muted = false;
    if (way != RunWay::Whole && !run->checked && !image_would_fit(image, plan)) {
        way = RunWay::Check;
        run->messages.muted = true;
        run->messages.unmuted_said = run->messages.said;
    }
    // A stream that cannot be read again is held whole, as it fits.
    if (!keep_input(&run->input, way == RunWay::Check)) {
        way = RunWay::Whole;
        run->messages.muted = false;
    }
    if (way != RunWay::Whole) {
        streamed_run(run, png, info, way, &converter, &check_row);
        std::free(state);
        std::free(tables);
        tool_free_row(gamma_table);
        return way == RunWay::Check ? RunEnd::Checked : RunEnd::Written;
    }

    alloc_image(image, plan, &buffer);
    request_row_transforms(png, &converter);
    report_significant_bits(run->messages, image, plan.note);
    report_gamma(run->messages, image, settings);

    png_read_image(png, buffer.rows);
    png_read_end(png, info);

    report_after_image(png, info, settings);
    // The decoder's buffers, its inflate window among them, go back to the
    // heap before the writer takes its own: pages the process has already
    // touched are much cheaper than fresh ones.
    png_destroy_read_struct(&png, &info, nullptr);
    close_input(&run->input);

    const std::size_t batch_bytes = batch_bytes_for(image, plan);
    auto* batch = batch_bytes ? tool_alloc_row_of<png_byte>(int(batch_bytes)) : nullptr;
    if (settings.verbose)
        tool_message("writing a %s file", kind_name(plan));

    write_header(image, plan);
    write_rows(converter, buffer.rows, batch, batch_bytes);

    // What the run took it gives back; a failure ends the process before,
    // and the process's end releases everything.
    tool_free_row(batch);
    release_image(&buffer);
    std::free(state);
    std::free(tables);
    tool_free_row(gamma_table);
    return RunEnd::Written;
}

void convert_image(std::FILE* input, const ConverterSettings& settings)
{
    // The decoder asks for a few kilobytes at a time; a larger stream
    // buffer saves most of the system calls. Nothing has been read yet.
    std::setvbuf(input, nullptr, _IOFBF, input_buffer_size(input));
    // Static: the error hook reads it while standard output is closed,
    // after this call has returned.
    static DecodeRun run;
    std::memset(&run, 0, sizeof run);
    const InflatePath path = inflate_path();
    open_input(&run.input, input, path);
    run.output = output_of(fileno(stdout));
    run.memory_budget = memory_budget();
    // A failure from here on takes back what the run wrote; on success
    // the file keeps it.
    tool_set_error_hook(take_back_on_error, &run);
    const bool trace = std::getenv("PNG2ANYMAP_TRACE_INFLATE") != nullptr;
    const char* declined = nullptr;  // why the fast path gave up, where it did
    for (;;) {
        const RunEnd end = decode_run(&run, settings);
        if (end == RunEnd::Written)
            break;
        if (end == RunEnd::Declined) {
            declined = run.input.declined;
            take_back(run.output);
        }
        // A second reading of a checked stream takes the path the first
        // one ended on.
        if (!rewind_input(&run.input, declined ? InflatePath::Zlib : path))
            tool_error("cannot read the input again");
        run.messages.to_skip = end == RunEnd::Checked && run.messages.muted
                                   ? run.messages.unmuted_said
                                   : run.messages.said;
        run.messages.said = 0;
        run.restart = false;
        if (end == RunEnd::Checked) {
            run.checked = true;
            run.check_muted = run.messages.muted;
        }
        run.messages.muted = false;
    }
    if (trace) {
        if (declined)
            tool_message("image data inflated by zlib, after ISA-L: %s", declined);
        else
            tool_message("image data inflated by %s%s%s",
                         run.input.phase == FastPhase::Done ? "ISA-L" : "zlib",
                         run.input.declined ? ": " : "",
                         run.input.declined ? run.input.declined : "");
    }
}
