// What the converter's files share. A pixel travels one way: the decoding
// run (decode.cpp, with its messages and image report in report.cpp, its
// standard output in output.cpp and its whole-image buffer in
// image_buffer.cpp) reads the stream through input.cpp, where ISA-L
// (inflate.cpp, loaded by isal.cpp) may inflate the image data, and copies
// the image's facts out of libpng, the output plan
// (plan.cpp) decides everything about the anymap from those facts and the
// settings, and both go into the one record of the conversion, which every
// later step reads. The row kernels (kernels_8bit.cpp, kernels_wide.cpp,
// kernels_x86.cpp, picked in choose.cpp) convert the rows through tables
// (tables.cpp) that compose_pixel's arithmetic (compose.cpp) fills, and
// the writer (writer.cpp) sends them out.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "anymap/pam.h"

// Pam keeps colours and alpha together in one PAM file; its colours are
// those of Ignore.
enum class AlphaMode : int { Ignore = 0, Extract = 1, Mix = 2, Pam = 3 };

// -1 means "no -gamma given"; any other value is a display gamma.
constexpr float no_display_gamma = -1.0f;

// A blend colour given on the command line: each component as written,
// with its number of hexadecimal digits (2 or 4).
struct BackgroundColor {
    std::uint16_t red, green, blue;
    int digits;
};

struct ConverterSettings {
    int verbose = 0;
    float display_gamma = no_display_gamma;
    AlphaMode alpha_mode = AlphaMode::Ignore;
    int show_text = 0;
    int wide = 0;   // keep samples of up to 16 bits
    int plain = 0;  // write the plain form of the anymap
    // -background: Mix blends against this colour instead of the image's.
    bool has_background = false;
    BackgroundColor background = {};
};

// Three 16-bit components, for the background.
struct Color16 {
    std::uint16_t red, green, blue;
};

// ------------------------------------------------------------ the driver

// The whole program: options, input, one conversion, the closing checks.
// Ends the process; the tool's main and the fuzz target call it.
[[noreturn]] void png2anymap_main(int argc, char** argv);

// ------------------------------------------------------ the decoding run

// Reads one PNG stream and writes it to standard output as an anymap
// under the settings. Returns only on success; every failure ends the
// process.
void convert_image(std::FILE* input, const ConverterSettings& settings);

// ------------------------------------------------------ the chunk reader

enum class ChunkPart : int { Signature, Header, Data, Check };

// Where the decoder's reads stand in the PNG chunk layout. Plain data: a
// CRC error leaves the read function by longjmp.
struct ChunkReader {
    ChunkPart part;
    std::uint32_t left;  // bytes of this part still to come
    std::uint32_t crc;   // of the chunk type and the data so far
    png_byte held[8];    // the chunk header or the stored CRC, as it comes
};
static_assert(std::is_trivially_destructible_v<ChunkReader>);

// Follows length bytes that the decoder has just been given through the
// chunk layout, and raises libpng's own "CRC error" on a chunk whose CRC
// does not match, as its last byte arrives.
void follow_chunks(png_structp png, ChunkReader* reader, const png_byte* data,
                   std::size_t length);

// ----------------------------------------------------------- the input

// Where the PNG stream comes from. A regular file can be read again from
// where the run found it; any other stream is held in memory as it is
// read, where the run may have to read it again.
struct InputSource {
    std::FILE* file;
    bool seekable;
    long long start;  // the file's offset when the run began
    bool holding;
    png_byte* held;   // every byte read so far, when holding
    std::size_t held_size, held_room;
    std::size_t position;  // bytes handed out of held
    bool lost;             // bytes were read that held lacks
};
static_assert(std::is_trivially_destructible_v<InputSource>);

// How the image data is inflated: by zlib under libpng, or, where the
// stream allows, by ISA-L, with libpng given the inflated bytes.
enum class InflatePath : int { Zlib, Fast, FastAlways };

// PNG2ANYMAP_INFLATE: "zlib" keeps to zlib, "isa-l" tries ISA-L on every
// image however small; otherwise ISA-L takes the images it pays on.
InflatePath inflate_path();

enum class FastPhase : int { Off, Armed, Inflating, Done };

// One chunk of the image data as libpng is given it: a header, the zlib
// header (first chunk only) and a stored block's header, the inflated
// bytes, the Adler-32 (last chunk only) and the CRC.
struct GivenChunk {
    png_byte head[8 + 2 + 5];
    std::size_t head_size;
    const png_byte* payload;
    std::size_t payload_size;
    png_byte tail[4 + 4];
    std::size_t tail_size;
    std::size_t given;
};

struct FastInflate;

// Everything the read function keeps. With the fast path armed, the first
// IDAT chunk header libpng asks for is where the path begins: from there
// libpng is given the image data as stored blocks of ISA-L's output, and
// then the original chunks that follow the image data. A stream the fast
// path cannot take whole is declined: the decoder error "declined" says
// so (see decode.cpp), before anything the run has printed could differ.
struct PngInput {
    InputSource source;
    ChunkReader chunks;
    // Bytes read ahead of the decoder that it is still to be given.
    png_byte pending[16];
    std::size_t pending_size, pending_given;

    InflatePath path;
    FastPhase phase;
    png_infop info;
    const char* declined;  // why the fast path was not taken, or gave up
    std::uint64_t expected, given;  // inflated bytes the image has, given so far
    // The original image data as it is read for ISA-L.
    std::uint32_t idat_left, idat_crc;
    bool idat_over, idat_sound;
    png_byte after_idat[8];  // the header of the chunk after the image data
    FastInflate* inflate;
    GivenChunk chunk;
};
static_assert(std::is_trivially_destructible_v<PngInput>);

// Has the decoder read the PNG stream from input through in, every chunk's
// CRC checked: a damaged chunk, ancillary or critical, is a decoder error.
// in lives as long as the decoding run.
void read_png_stream(png_structp png, png_infop info, PngInput* in);

// Makes in ready to read the stream from file, which may have to be read
// again (rewind_input).
void open_input(PngInput* in, std::FILE* file, InflatePath path);
// Once the header is read: keep says whether the run will read the stream
// again, so that a stream that cannot be sought goes on being held, or is
// let go unless the fast path still needs it. False where keep is asked
// and the stream can no longer be read again.
bool keep_input(PngInput* in, bool keep);
// Back to where open_input found the stream, to be read on the given
// path; false where it cannot be.
bool rewind_input(PngInput* in, InflatePath path);
// The fast path's buffers; the held input when no second reading is left.
void release_fast_path(PngInput* in);
void close_input(PngInput* in);

// ------------------------------------------------------- the output plan

// What the decoder's info record says about one image, copied out as
// plain data, so that the plan can be drawn up without libpng.
struct ImageFacts {
    png_uint_32 width, height;
    int bit_depth;   // 1, 2, 4, 8 or 16
    int color_type;  // PNG colour type
    int channels;    // stored samples per pixel
    bool interlaced;
    png_color palette[256];
    int palette_count;
    // tRNS: a palette's alpha table, or the transparent colour as stored.
    bool has_trns;
    png_byte trans_alpha[256];
    int trans_count;
    png_color_16 trans_color;
    bool has_sbit;
    png_color_8 sbit;
    bool has_bkgd;
    png_color_16 bkgd;
    bool has_gamma;
    float image_gamma;  // the gAMA value / 100000
};
static_assert(std::is_trivially_destructible_v<ImageFacts>);

// Where the row conversion runs.
enum class ConversionPath {
    Direct,       // the decoded rows already are the anymap rows
    InDecode,     // each row is converted in place as the decoder delivers it
    AfterDecode,  // rows grow (palette to pixmap): converted in batches as written
};

// Which significant-bit message the plan calls for; printed once the
// image buffer has been allocated.
enum class SignificantBitsNote { None, Gray, Alpha, Channels, Unequal };

// Everything decided about the anymap before the image is read. Every
// stored channel reaches the maxval scale by a right shift to its
// significant bits, then, where those are more than 8, a scaling.
struct OutputPlan {
    AnymapKind kind;
    bool plain;          // the plain form of that kind
    // A PAM file: its tuple type, and its samples a tuple, which hold the
    // colours of kind (graymap or pixmap) and, where pam_alpha, an alpha.
    bool pam;
    bool pam_alpha;
    const char* tuple_type;
    int tuple_depth;
    WideSample maxval;
    bool wide;           // samples above 8 bits: two bytes each in a raw row
    Color16 background;
    bool gamma;          // a display gamma is set: colours go through the table
    double total_gamma;  // the exponent the table is built from
    SignificantBitsNote note;
    int shift[4];        // per stored channel, in PNG order
    int bits[4];         // significant bits left after the shift
    // The palette after any reduction.
    png_color palette[256];
    bool palette_reduced;
    // How the rows are decoded and converted.
    ConversionPath path;
    AlphaMode kernel_mode;  // what the row kernel applies: Mix on an opaque image is Ignore
    bool compose_directly;  // Mix calls compose_pixel per pixel: fewer pixels than table entries
    bool colours_kept;      // an alpha image whose colours come out as stored
    bool packed;            // 1-bit rows left at eight pixels to a byte
    bool decoder_scales;    // 16-bit samples reach the conversion rounded to 8 bits
    std::size_t row_bytes;  // of each row of the image buffer
    std::size_t anymap_row_bytes;
};
static_assert(std::is_trivially_destructible_v<OutputPlan>);

// The plan for an image under the settings. Pure: it reads nothing else
// and prints nothing.
OutputPlan plan_output(const ImageFacts& image, const ConverterSettings& settings);

// The bytes of one anymap row of a kind, raw form, with one- or two-byte
// samples.
std::size_t anymap_row_bytes(AnymapKind kind, png_uint_32 width, bool wide);

// ------------------------------------------------------ one conversion

// n / d for n below 2^32 by one multiplication: magic = floor((2^64 - 1)
// / d) + 1 exceeds 2^64 / d by less than 1 / n, so floor(n * magic / 2^64)
// is floor(n / d), whose fraction is at most 1 - 1 / d.
struct Divisor {
    std::uint64_t magic;
    std::uint64_t value;
};

constexpr Divisor divisor_of(unsigned d)
{
    return Divisor{d > 1 ? ~std::uint64_t(0) / d + 1 : 0, d};
}

// Everything one conversion reads once the header is known, built once by
// the decoding run and handed to the tables, the row kernels and the
// writer: the settings as parsed, the image's facts, the plan (maxval,
// background, the kernels' alpha mode), maxval's divisor and the gamma
// table. The table is null without -gamma; it has an entry for every
// Sample value, and for every WideSample value when the samples are wide.
struct Conversion {
    ConverterSettings settings;
    ImageFacts image;
    OutputPlan plan;
    Divisor by_maxval;
    const std::uint16_t* gamma_table;
};
static_assert(std::is_trivially_destructible_v<Conversion>);

// ------------------------------------------------ tables and row kernels

// A stored sample on the maxval scale: shifted right to its significant
// bits, then, where more than 8 are left, rounded to 8 bits.
std::uint16_t scale_sample(unsigned stored, int shift, int bits);

// One stored sample at cursor, moving cursor on: two bytes, most
// significant first, at bit depth 16, else one.
inline std::uint16_t read_sample(const png_byte*& cursor, int bit_depth)
{
    if (bit_depth == 16) {
        const auto value = std::uint16_t(cursor[0] << 8 | cursor[1]);
        cursor += 2;
        return value;
    }
    return *cursor++;
}

// One output Pixel from samples already on the maxval scale, under the
// conversion's alpha mode, gamma table and background: the arithmetic of
// record.
void compose_pixel(const Conversion& conversion, Pixel* place, std::uint16_t red,
                   std::uint16_t green, std::uint16_t blue, std::uint16_t alpha);

// The same for wide samples: all 16 bits of each component are kept.
void compose_wide_pixel(const Conversion& conversion, WidePixel* place, std::uint16_t red,
                        std::uint16_t green, std::uint16_t blue, std::uint16_t alpha);

// mix_component's result, computed in integers wherever that gives its
// bits: everywhere but where the blend lands exactly on an integer, which
// the extended-precision steps may leave just below it. value and bg are
// at most top.
std::uint16_t blend_component(unsigned value, unsigned alpha, unsigned bg, unsigned top);

// The tables the row kernels read, filled once by make_row_tables from
// compose_pixel's results and never changed after, each as large as the
// image's sample values need. They are indexed by Samples or stored
// values, so no lookup can leave them, whatever a malformed file holds.
struct RowTables {
    // A stored sample of each channel -> the same sample on the maxval
    // scale: 256 entries, or 65536 for 16-bit channels that reach the
    // conversion unrounded.
    Sample* scaled[4];
    // A stored alpha of 255 is opaque (the alpha needs no shift), and the
    // opaque colours are the stored ones (no shift, no gamma): runs of
    // opaque or clear pixels are copied or filled without blending.
    bool stored_alpha_opaque;
    bool opaque_as_stored;
    bool unscaled;  // every scaled table maps each stored sample to itself
    // A stored colour sample of each channel -> its finished component, for
    // the modes in which alpha has no effect on colour; as large as scaled.
    Sample* finished[3];
    // A palette index -> its finished Pixel, and the same as four bytes, so
    // that a pixmap row is written with one store per pixel.
    Pixel palette_pixels[256];
    std::uint32_t palette_words[256];
};

// What the kernels learn while they convert, apart from the fixed tables.
// Only the decoding thread converts rows that use it.
struct KernelState {
    // The blend table of Mix: blend_rows[alpha][v] is compose_pixel's
    // result for (v, v, v, alpha), where a colour's red comes from one
    // entry's red, its green from another's green. A row is filled the
    // first time its alpha has come often enough to pay for it, until then
    // null, and that alpha's pixels are composed one by one, to the same
    // bits. Rows take row_store's places in the order they are filled, so
    // that the pages touched are as few as the rows.
    const Pixel* blend_rows[256];
    Pixel (*row_store)[256];  // maxval + 1 rows; null where nothing blends through a table
    unsigned rows_filled;
    std::uint8_t alpha_seen[256];
    // The 8-bit blend in lanes: its groups of pixels so far, those among
    // them that took the scalar way, and whether it has handed the rest of
    // the image to the portable kernel.
    std::uint64_t lane_groups;
    std::uint64_t scalar_groups;
    bool lanes_given_up;
};

struct RowConverter;

// Converts count pixels from the decoded layout at in to the anymap layout
// at out. out may be in: an anymap pixel is never larger than the decoded
// one on the in-place paths, and it is written only after the pixel it
// comes from has been read.
using RowKernel = void (*)(const RowConverter& converter, const png_byte* in, png_byte* out,
                           png_uint_32 count);

// Unreduced 16-bit samples, stored most significant byte first, rounded to
// 8 bits in place: (v * 255 + 32767) / 65535, which for every 16-bit v is
// also ((v * 65281 >> 16) + 128) >> 8, a form that needs no wide product.
using SampleScaler = void (*)(png_byte* row, std::size_t samples);

// The kernels' two families: the portable one, and the processor's own
// (SSE2 on x86-64), which falls back on the portable kernel wherever it
// has no faster one, with the same bytes.
enum class KernelFamily { Portable, Native };

// What a row kernel reads: the conversion and its tables, and what the
// kernels learn. Handed to libpng as the user transform's pointer, and to
// the writer.
struct RowConverter {
    const Conversion* conversion;
    const RowTables* tables;
    KernelState* state;
    RowKernel kernel;           // null on the direct path
    RowKernel portable_kernel;  // kernel's portable twin, which gives the same bytes
    SampleScaler scale_16_to_8;
};

// The tables for the conversion, in one block that std::free releases,
// filled.
RowTables* make_row_tables(const Conversion& conversion);

// The kernels' learning state for the conversion, zeroed, in one block
// that std::free releases.
KernelState* make_kernel_state(const Conversion& conversion);

// Whether a palette image's rows become pixmap rows after decoding, each
// index through the palette's finished colours (palette_pixels).
bool expands_palette(const ImageFacts& image, const OutputPlan& plan);

// The family the processor runs best, unless PNG2ANYMAP_KERNELS=portable
// asks for the portable one; read at each call.
KernelFamily kernel_family();

// The kernel of a family for the plan's row conversion; null on the
// direct path.
RowKernel select_kernel(const Conversion& conversion, KernelFamily family);

// scale_16_to_8 of a family.
SampleScaler select_sample_scaler(KernelFamily family);

// The row converter of a family for the conversion, its tables and state.
RowConverter make_row_converter(const Conversion& conversion, const RowTables* tables,
                                KernelState* state, KernelFamily family);

// Requests from the decoder whatever transforms the row path needs; must
// come before the image is read. converter lives as long as the read.
void request_row_transforms(png_structp png, const RowConverter* converter);

// ------------------------------------------------------------ the writer

// The bytes a batch buffer for write_rows should hold; 0 when the row
// path writes straight from the image buffer.
std::size_t batch_bytes_for(const ImageFacts& image, const OutputPlan& plan);

// Writes every row of the image buffer as an anymap row to standard
// output. batch holds batch_bytes bytes, at least one anymap row.
void write_rows(const RowConverter& converter, png_byte* const* image_rows, png_byte* batch,
                std::size_t batch_bytes);

// Rows written as they are decoded: bands of decoded rows (the image
// buffer's layout, a few hundred kilobytes each) are handed out to be
// filled, then converted and written in order, on a second thread where
// one is allowed. Standard output has the header already.
struct RowStream;

// The stream for the converter, which lives as long as it.
RowStream* open_row_stream(const RowConverter& converter);
// The next band to fill, of up to *rows rows; waits until it is free.
png_byte* row_stream_band(RowStream* stream, png_uint_32* rows);
// The band row_stream_band gave is filled with rows rows: to be written.
void row_stream_put(RowStream* stream, png_uint_32 rows);
// Writes every band handed over, then gives everything back.
void close_row_stream(RowStream* stream);
// For a run that failed: stops once the band being written is out, and
// gives everything back.
void stop_row_stream(RowStream* stream);

// -------------------------------------------------------- the text report

// Prints the text entries and the modification time with tool_message.
void report_text_chunks(png_structp png, png_infop info);
