// Times rows of a 6000-pixel-wide image through the anymap row writers and
// readers, each next to a bound: the least work that moves the same bytes.
// A write's bound copies the Pixel row to scratch (every byte of it read)
// and fwrites the raw bytes; a read's bound freads the raw bytes and stores
// every byte of a Pixel row. The ratio of each pair is printed at the end.
// Plain rows are timed for their throughput alone: bytes per second are
// bytes of text.
//
//   [ANYMAP_ROW_PATH=portable|ssse3|avx2] anymap_bench
//       [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
//
// Build it in Release; the figures mean something only on a quiet machine.
#include "anymap/pam.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

constexpr int width = 6000;
// Write sinks that are files are rewound this often, so the file stays a
// few megabytes; both sides of a pair are rewound alike.
constexpr int rows_per_rewind = 256;
// Rows in the file a read benchmark cycles through.
constexpr int rows_in_file = 256;

// The file holds rows_in_file rows, read round and round.
static void next_row_of(std::FILE* file, int& rows)
{
    if (rows == rows_in_file) {
        std::rewind(file);
        rows = 0;
    }
    ++rows;
}

struct Kind {
    const char* name;
    AnymapFormat raw;
    AnymapFormat plain;
};
const Kind kinds[] = {
    {"pixmap", ppm_raw_format, ppm_plain_format},
    {"graymap", pgm_raw_format, pgm_plain_format},
    {"bitmap", pbm_raw_format, pbm_plain_format},
};

// A row with varied values: numbers of one to three digits in plain form,
// and blue 0 (black in a bitmap) for about a quarter of the pixels.
static std::vector<Pixel> test_row()
{
    std::vector<Pixel> row(width);
    unsigned state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return Sample(state >> 23);
    };
    for (Pixel& pixel : row) {
        pixel = Pixel{next(), next(), next()};
        if (pixel.red < 64)
            pixel.blue = 0;
    }
    return row;
}

// The bytes pnm_write_row produces for the row, taken from the library
// itself so that both sides of a pair move exactly the same bytes.
static std::vector<unsigned char> row_bytes(const std::vector<Pixel>& row, AnymapFormat format,
                                     int force_plain)
{
    std::FILE* file = std::tmpfile();
    pnm_write_row(file, row.data(), width, 255, format, force_plain);
    long size = std::ftell(file);
    std::rewind(file);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
    return bytes;
}

enum class Sink { DevNull, File };

static std::FILE* open_sink(Sink sink)
{
    std::FILE* file = sink == Sink::DevNull ? std::fopen("/dev/null", "wb") : std::tmpfile();
    if (!file)
        std::abort();
    return file;
}

static void write_rows(benchmark::State& state, const Kind& kind, Sink sink, bool library)
{
    std::vector<Pixel> row = test_row();
    std::vector<unsigned char> bytes = row_bytes(row, kind.raw, 0);
    std::FILE* file = open_sink(sink);
    std::vector<Pixel> scratch(width);
    int rows = 0;
    for (auto _ : state) {
        if (library) {
            pnm_write_row(file, row.data(), width, 255, kind.raw, 0);
        } else {
            std::memcpy(scratch.data(), row.data(), width * sizeof(Pixel));
            benchmark::ClobberMemory();
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        }
        if (sink == Sink::File && ++rows == rows_per_rewind) {
            std::rewind(file);
            rows = 0;
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

// A file of rows_in_file copies of the row's bytes, rewound.
static std::FILE* file_of_rows(const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::tmpfile();
    for (int row = 0; row < rows_in_file; ++row)
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

enum class Reader { Bound, Own, Pnm };

static void read_rows(benchmark::State& state, const Kind& kind, Reader reader, int force_plain)
{
    std::vector<Pixel> source = test_row();
    AnymapFormat format = force_plain ? kind.plain : kind.raw;
    std::vector<unsigned char> bytes = row_bytes(source, format, force_plain);
    std::FILE* file = file_of_rows(bytes);
    std::vector<Pixel> pixels(width);
    std::vector<Sample> samples(width);
    std::vector<unsigned char> raw(bytes.size());
    int rows = 0;
    for (auto _ : state) {
        next_row_of(file, rows);
        if (reader == Reader::Bound) {
            if (std::fread(raw.data(), 1, raw.size(), file) != raw.size())
                std::abort();
            std::memset(pixels.data(), rows, width * sizeof(Pixel));
        } else if (reader == Reader::Pnm) {
            pnm_read_row(file, pixels.data(), width, 255, format);
        } else if (kind.raw == ppm_raw_format) {
            ppm_read_row(file, pixels.data(), width, 255, format);
        } else if (kind.raw == pgm_raw_format) {
            pgm_read_row(file, samples.data(), width, 255, format);
        } else {
            pbm_read_row(file, samples.data(), width, format);
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::DoNotOptimize(samples.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
    state.SetItemsProcessed(state.iterations() * width);
}

// Wide rows at maxval 65535: the library against a bound that copies the
// WidePixel row to scratch and fwrites its two-byte raw bytes, or freads
// them and stores every byte of a WidePixel row.
static std::vector<WidePixel> wide_row()
{
    std::vector<Pixel> narrow = test_row();
    std::vector<WidePixel> row;
    for (const Pixel& p : narrow)
        row.push_back(WidePixel{WideSample(p.red * 257), WideSample(p.green * 251),
                                WideSample(p.blue * 255)});
    return row;
}

static std::vector<unsigned char> wide_row_bytes(const std::vector<WidePixel>& row,
                                                 AnymapFormat format)
{
    std::FILE* file = std::tmpfile();
    pnm_write_row_wide(file, row.data(), width, 65535, format, 0);
    long size = std::ftell(file);
    std::rewind(file);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
    return bytes;
}

static void write_wide_rows(benchmark::State& state, const Kind& kind, bool library)
{
    std::vector<WidePixel> row = wide_row();
    std::vector<unsigned char> bytes = wide_row_bytes(row, kind.raw);
    std::FILE* file = open_sink(Sink::DevNull);
    std::vector<WidePixel> scratch(width);
    for (auto _ : state) {
        if (library) {
            pnm_write_row_wide(file, row.data(), width, 65535, kind.raw, 0);
        } else {
            std::memcpy(scratch.data(), row.data(), width * sizeof(WidePixel));
            benchmark::ClobberMemory();
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

static void read_wide_rows(benchmark::State& state, const Kind& kind, bool library)
{
    std::vector<unsigned char> bytes = wide_row_bytes(wide_row(), kind.raw);
    std::FILE* file = file_of_rows(bytes);
    std::vector<WidePixel> pixels(width);
    std::vector<unsigned char> raw(bytes.size());
    int rows = 0;
    for (auto _ : state) {
        next_row_of(file, rows);
        if (library) {
            pnm_read_row_wide(file, pixels.data(), width, 65535, kind.raw);
        } else {
            if (std::fread(raw.data(), 1, raw.size(), file) != raw.size())
                std::abort();
            std::memset(pixels.data(), rows, width * sizeof(WidePixel));
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

// A row of RGB_ALPHA tuples through the PAM layer, 8-bit at maxval 255 or
// wide at 65535, against the same bounds: copy the row and fwrite its raw
// bytes, or fread them and store every byte of a row.
static std::vector<WideSample> pam_row(bool wide)
{
    std::vector<Pixel> pixels = test_row();
    std::vector<WideSample> row;
    for (const Pixel& p : pixels) {
        const unsigned alpha = p.red ^ p.blue;
        for (unsigned v : {unsigned(p.red), unsigned(p.green), unsigned(p.blue), alpha})
            row.push_back(WideSample(wide ? v * 257 : v));
    }
    return row;
}

// The bytes the library writes for row, as the bound writes them.
static std::vector<unsigned char> pam_row_bytes(const std::vector<WideSample>& row, bool wide)
{
    std::FILE* sizer = std::tmpfile();
    pam_write_row_wide(sizer, row.data(), width, 4, wide ? 65535 : 255);
    std::vector<unsigned char> bytes(std::size_t(std::ftell(sizer)));
    std::rewind(sizer);
    if (std::fread(bytes.data(), 1, bytes.size(), sizer) != bytes.size())
        std::abort();
    std::fclose(sizer);
    return bytes;
}

static void write_pam_rows(benchmark::State& state, bool wide, bool library)
{
    const std::vector<WideSample> row = pam_row(wide);
    const std::vector<Sample> narrow(row.begin(), row.end());
    const std::vector<unsigned char> bytes = pam_row_bytes(row, wide);
    std::FILE* file = open_sink(Sink::DevNull);
    std::vector<WideSample> scratch(row.size());
    for (auto _ : state) {
        if (!library) {
            std::memcpy(scratch.data(), row.data(), row.size() * (wide ? 2 : 1));
            benchmark::ClobberMemory();
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        } else if (wide) {
            pam_write_row_wide(file, row.data(), width, 4, 65535);
        } else {
            pam_write_row(file, narrow.data(), width, 4);
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

static void read_pam_rows(benchmark::State& state, bool wide, bool library)
{
    const std::vector<WideSample> row = pam_row(wide);
    const std::vector<unsigned char> bytes = pam_row_bytes(row, wide);
    std::FILE* file = file_of_rows(bytes);
    std::vector<WideSample> samples(row.size());
    std::vector<Sample> narrow(row.size());
    std::vector<unsigned char> raw(bytes.size());
    int rows = 0;
    for (auto _ : state) {
        next_row_of(file, rows);
        if (!library) {
            if (std::fread(raw.data(), 1, raw.size(), file) != raw.size())
                std::abort();
            std::memset(wide ? static_cast<void*>(samples.data()) : narrow.data(), rows,
                        row.size() * (wide ? 2 : 1));
        } else if (wide) {
            pam_read_row_wide(file, samples.data(), width, 4, 65535);
        } else {
            pam_read_row(file, narrow.data(), width, 4);
        }
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(narrow.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

// Plain rows through each layer's own writer, the calls a converter makes
// for a whole image: the text's throughput, and the time a row takes.
static void plain_write_rows(benchmark::State& state, const Kind& kind, Sink sink)
{
    std::vector<Pixel> row = test_row();
    std::vector<Sample> values(width);
    for (int col = 0; col < width; ++col)
        values[std::size_t(col)] = kind.raw == pbm_raw_format ? Sample(row[std::size_t(col)].blue == 0)
                                                              : row[std::size_t(col)].blue;
    std::size_t size = row_bytes(row, kind.plain, 1).size();
    std::FILE* file = open_sink(sink);
    int rows = 0;
    for (auto _ : state) {
        if (kind.raw == ppm_raw_format)
            ppm_write_row_plain(file, row.data(), width, 255);
        else if (kind.raw == pgm_raw_format)
            pgm_write_row_plain(file, values.data(), width, 255);
        else
            pbm_write_row_plain(file, values.data(), width);
        if (sink == Sink::File && ++rows == rows_per_rewind) {
            std::rewind(file);
            rows = 0;
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
    state.SetItemsProcessed(state.iterations() * width);
}

// The same through the any-kind writer, which takes Pixels for every kind.
static void plain_write_pnm_rows(benchmark::State& state, const Kind& kind)
{
    std::vector<Pixel> row = test_row();
    std::size_t size = row_bytes(row, kind.plain, 1).size();
    std::FILE* file = open_sink(Sink::DevNull);
    for (auto _ : state)
        pnm_write_row(file, row.data(), width, 255, kind.plain, 1);
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
    state.SetItemsProcessed(state.iterations() * width);
}

// Plain wide rows at maxval 65535, most values five digits long.
static void plain_write_wide_rows(benchmark::State& state, const Kind& kind, Sink sink)
{
    std::vector<WidePixel> row = wide_row();
    std::vector<WideSample> values(width);
    for (int col = 0; col < width; ++col)
        values[std::size_t(col)] = row[std::size_t(col)].blue;
    std::FILE* sizer = std::tmpfile();
    pnm_write_row_wide(sizer, row.data(), width, 65535, kind.plain, 1);
    const auto size = std::int64_t(std::ftell(sizer));
    std::fclose(sizer);
    std::FILE* file = open_sink(sink);
    int rows = 0;
    for (auto _ : state) {
        if (kind.raw == ppm_raw_format)
            ppm_write_row_wide(file, row.data(), width, 65535, 1);
        else
            pgm_write_row_wide(file, values.data(), width, 65535, 1);
        if (sink == Sink::File && ++rows == rows_per_rewind) {
            std::rewind(file);
            rows = 0;
        }
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * size);
    state.SetItemsProcessed(state.iterations() * width);
}

// Prints the library's time over the bound's for every pair
// "NAME/library..." and "NAME/bound" that ran; with
// --benchmark_repetitions, the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // No colour codes: the output usually ends up in a file or a note.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Iterations arrive alone unless only aggregates are reported; then
        // the median aggregate stands for them.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
                times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::printf("\nlibrary time / bound, same bytes, same stream:\n");
        for (const auto& [name, times] : times_) {
            std::size_t slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            std::string last = name.substr(slash);
            if (last != "/bound")
                continue;
            std::string base = name.substr(0, slash + 1);
            for (const auto& [other, other_times] : times_)
                if (other.compare(0, base.size(), base) == 0 && other != name)
                    std::printf("  %-40s %5.2fx\n", other.c_str(),
                                median(other_times) / median(times));
        }
    }

private:
    static double median(std::vector<double> times)
    {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> times_;
};

static void register_benchmarks()
{
    for (const Kind& kind : kinds) {
        for (Sink sink : {Sink::DevNull, Sink::File}) {
            std::string base = std::string("write_raw/") + kind.name +
                               (sink == Sink::DevNull ? "/devnull" : "/tmpfile");
            benchmark::RegisterBenchmark((base + "/bound").c_str(), write_rows, kind, sink,
                                         false);
            benchmark::RegisterBenchmark((base + "/library").c_str(), write_rows, kind, sink,
                                         true);
        }
        std::string base = std::string("read_raw/") + kind.name;
        benchmark::RegisterBenchmark((base + "/bound").c_str(), read_rows, kind, Reader::Bound, 0);
        benchmark::RegisterBenchmark((base + "/library").c_str(), read_rows, kind, Reader::Own, 0);
        benchmark::RegisterBenchmark((base + "/library_pnm").c_str(), read_rows, kind,
                                     Reader::Pnm, 0);
    }
    for (const Kind& kind : kinds) {
        std::string write = std::string("write_wide/") + kind.name;
        benchmark::RegisterBenchmark((write + "/bound").c_str(), write_wide_rows, kind, false);
        benchmark::RegisterBenchmark((write + "/library").c_str(), write_wide_rows, kind, true);
        std::string read = std::string("read_wide/") + kind.name;
        benchmark::RegisterBenchmark((read + "/bound").c_str(), read_wide_rows, kind, false);
        benchmark::RegisterBenchmark((read + "/library").c_str(), read_wide_rows, kind, true);
    }
    for (bool wide : {false, true}) {
        const std::string form = wide ? "wide" : "8bit";
        for (bool library : {false, true}) {
            const char* side = library ? "/library" : "/bound";
            benchmark::RegisterBenchmark(("write_pam/rgb_alpha_" + form + side).c_str(),
                                         write_pam_rows, wide, library);
            benchmark::RegisterBenchmark(("read_pam/rgb_alpha_" + form + side).c_str(),
                                         read_pam_rows, wide, library);
        }
    }
    for (const Kind& kind : kinds) {
        for (Sink sink : {Sink::DevNull, Sink::File}) {
            const char* sink_name = sink == Sink::DevNull ? "/devnull" : "/tmpfile";
            benchmark::RegisterBenchmark(
                (std::string("write_plain/") + kind.name + sink_name).c_str(), plain_write_rows,
                kind, sink);
            if (kind.raw != pbm_raw_format)
                benchmark::RegisterBenchmark(
                    (std::string("write_plain_wide/") + kind.name + sink_name).c_str(),
                    plain_write_wide_rows, kind, sink);
        }
        benchmark::RegisterBenchmark((std::string("write_plain_pnm/") + kind.name).c_str(),
                                     plain_write_pnm_rows, kind);
        benchmark::RegisterBenchmark((std::string("read_plain/") + kind.name).c_str(), read_rows,
                                     kind, Reader::Own, 1);
    }
}


int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_benchmarks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
