// Seeds of the inflater target: zlib streams from zlib's own deflate at
// several levels, strategies, windows and flushes, and streams built bit
// by bit where the two inflaters may part: incomplete and over-subscribed
// codes whose data uses only the codes that exist, the symbols deflate
// reserves, distances before the start, and streams whose end is wrong.
#include "inflate_seeds.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void write_seed(
    const fs::path& dir, const std::string& name, unsigned settings, const Bytes& stream)
{
    const unsigned char head[4] = {static_cast<unsigned char>(settings),
        static_cast<unsigned char>(settings >> 8), static_cast<unsigned char>(settings >> 16),
        static_cast<unsigned char>(settings >> 24)};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-x%08x", settings);
    const fs::path path = dir / (name + suffix);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(head, 1, 4, file) != 4 ||
        std::fwrite(stream.data(), 1, stream.size(), file) != stream.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

Bytes text(std::size_t size)
{
    static const char words[] = "the quick brown fox jumps over the lazy dog; pack my box with "
                                "five dozen liquor jugs. ";
    Bytes out;
    std::uint32_t state = 7;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out.push_back(static_cast<unsigned char>(words[(state >> 12) % (sizeof words - 1)]));
        if ((state >> 20) % 5 != 0) {
            // Mostly runs of the phrase, so that matches are long.
            for (const char* c = words; *c && out.size() < size; ++c)
                out.push_back(static_cast<unsigned char>(*c));
        }
    }
    return out;
}

Bytes noise(std::size_t size)
{
    Bytes out(size);
    std::uint32_t state = 99;
    for (unsigned char& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return out;
}

// zlib's deflate; flush_every > 0 ends a block with that flush every so
// many bytes, and switch_level changes the level halfway.
Bytes deflated(const Bytes& data, int level, int strategy, int window_bits, int mem_level,
    std::size_t flush_every = 0, int flush = Z_NO_FLUSH, int switch_level = -2)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK)
        std::abort();
    Bytes out(deflateBound(&z, data.size()) * 2 + 4096);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t step = flush_every ? flush_every : data.size() - at;
        if (step > data.size() - at)
            step = data.size() - at;
        if (switch_level >= -1 && at >= data.size() / 2 && at < data.size() / 2 + step)
            deflateParams(&z, switch_level, strategy);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = uInt(step);
        at += step;
        deflate(&z, at < data.size() ? flush : Z_NO_FLUSH);
    }
    while (deflate(&z, Z_FINISH) != Z_STREAM_END) { }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ----------------------------------------------- deflate, written by hand

struct Bits {
    Bytes out;
    std::uint32_t held = 0;
    int count = 0;
    void put(std::uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            held |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(static_cast<unsigned char>(held));
                held = 0;
                count = 0;
            }
        }
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            put((value >> i) & 1u, 1);
    }
    void align()
    {
        if (count > 0)
            put(0, 8 - count);
    }
};

// Canonical codes for the lengths, as deflate assigns them; for an
// over-subscribed set the codes overlap, which is the point of it.
std::vector<std::uint32_t> canonical(const std::vector<int>& lengths)
{
    int counts[16] = {};
    for (int length : lengths)
        ++counts[length];
    counts[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + std::uint32_t(counts[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0)
            codes[i] = next[lengths[i]]++;
    }
    return codes;
}

// A complete code over the symbols given, as flat as it can be.
void complete_code(std::vector<int>& lengths, const std::vector<int>& symbols)
{
    const std::size_t n = symbols.size();
    int k = 0;
    while ((std::size_t(1) << k) < n)
        ++k;
    const std::size_t shorter = (std::size_t(1) << k) - n;
    for (std::size_t i = 0; i < n; ++i)
        lengths[std::size_t(symbols[i])] = i < shorter ? k - 1 : k;
    if (n == 1)
        lengths[std::size_t(symbols[0])] = 1;
}

// Deflate's lengths and distances: the first of each code and its extra
// bits.
const int length_base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51,
    59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int length_extra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distance_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385,
    513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// One symbol of a block: a literal, an end of block, or a length and a
// distance as codes and extra bits (so that reserved codes can be used).
struct Token {
    int symbol;
    int extra_bits = 0;
    std::uint32_t extra = 0;
    int distance_symbol = -1;
    int distance_extra_bits = 0;
    std::uint32_t distance_extra = 0;
};

Token literal(unsigned char byte)
{
    return Token{byte};
}

Token match(int length, int distance)
{
    Token token{0};
    int l = 28;
    while (length_base[l] > length)
        --l;
    token.symbol = 257 + l;
    token.extra_bits = length_extra[l];
    token.extra = std::uint32_t(length - length_base[l]);
    int d = 29;
    while (distance_base[d] > distance)
        --d;
    token.distance_symbol = d;
    token.distance_extra_bits = d < 4 ? 0 : d / 2 - 1;
    token.distance_extra = std::uint32_t(distance - distance_base[d]);
    return token;
}

const Token end_of_block{256};

void put_tokens(Bits& bits, const std::vector<Token>& tokens, const std::vector<int>& lengths,
    const std::vector<int>& distance_lengths)
{
    const std::vector<std::uint32_t> codes = canonical(lengths);
    const std::vector<std::uint32_t> distance_codes = canonical(distance_lengths);
    for (const Token& token : tokens) {
        bits.code(codes[std::size_t(token.symbol)], lengths[std::size_t(token.symbol)]);
        bits.put(token.extra, token.extra_bits);
        if (token.distance_symbol >= 0) {
            bits.code(distance_codes[std::size_t(token.distance_symbol)],
                distance_lengths[std::size_t(token.distance_symbol)]);
            bits.put(token.distance_extra, token.distance_extra_bits);
        }
    }
}

// A block with the fixed codes, all 288 and 32 of them.
void fixed_block(Bits& bits, bool final, const std::vector<Token>& tokens)
{
    std::vector<int> lengths(288), distance_lengths(32, 5);
    for (int i = 0; i < 288; ++i)
        lengths[std::size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    bits.put(final ? 1 : 0, 1);
    bits.put(1, 2);
    put_tokens(bits, tokens, lengths, distance_lengths);
}

void stored_block(Bits& bits, bool final, const Bytes& data, bool wrong_complement = false)
{
    bits.put(final ? 1 : 0, 1);
    bits.put(0, 2);
    bits.align();
    const std::uint32_t size = std::uint32_t(data.size());
    bits.put(size, 16);
    bits.put((~size & 0xffffu) ^ (wrong_complement ? 1u : 0u), 16);
    for (unsigned char byte : data)
        bits.put(byte, 8);
}

// A dynamic block: the two codes' lengths as given (literal/length code
// first, at least 257 entries), sent through a code-length code that is
// complete unless code_length_lengths says otherwise.
void dynamic_block(Bits& bits, bool final, const std::vector<Token>& tokens,
    const std::vector<int>& lengths, const std::vector<int>& distance_lengths,
    std::vector<int> code_length_lengths = {})
{
    std::vector<int> sequence(lengths);
    sequence.insert(sequence.end(), distance_lengths.begin(), distance_lengths.end());
    if (code_length_lengths.empty()) {
        code_length_lengths.assign(19, 0);
        std::vector<int> used;
        for (int length = 0; length < 16; ++length) {
            for (int value : sequence) {
                if (value == length) {
                    used.push_back(length);
                    break;
                }
            }
        }
        complete_code(code_length_lengths, used);
    }
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    bits.put(final ? 1 : 0, 1);
    bits.put(2, 2);
    bits.put(std::uint32_t(lengths.size() - 257), 5);
    bits.put(std::uint32_t(distance_lengths.size() - 1), 5);
    bits.put(19 - 4, 4);
    for (int i : order)
        bits.put(std::uint32_t(code_length_lengths[std::size_t(i)]), 3);
    const std::vector<std::uint32_t> cl_codes = canonical(code_length_lengths);
    for (int value : sequence)
        bits.code(cl_codes[std::size_t(value)], code_length_lengths[std::size_t(value)]);
    put_tokens(bits, tokens, lengths, distance_lengths);
}

// What the tokens decode to, where their distances are in reach.
void decode_into(Bytes& out, const std::vector<Token>& tokens)
{
    for (const Token& token : tokens) {
        if (token.symbol < 256) {
            out.push_back(static_cast<unsigned char>(token.symbol));
        } else if (token.symbol > 256 && token.symbol < 286 && token.distance_symbol >= 0 &&
            token.distance_symbol < 30) {
            const std::size_t length = std::size_t(length_base[token.symbol - 257]) + token.extra;
            const std::size_t distance =
                std::size_t(distance_base[token.distance_symbol]) + token.distance_extra;
            for (std::size_t i = 0; i < length && distance <= out.size(); ++i)
                out.push_back(out[out.size() - distance]);
        }
    }
}

std::uint32_t adler_of(const Bytes& data)
{
    return std::uint32_t(adler32(adler32(0, nullptr, 0), data.data(), uInt(data.size())));
}

// A zlib stream around the deflate data: header, data, Adler-32.
Bytes zlib_stream(const Bytes& deflate, const Bytes& inflated, unsigned char first = 0x78,
    unsigned char second = 0x01)
{
    Bytes out;
    out.reserve(deflate.size() + 6);
    out.push_back(first);
    out.push_back(second);
    out.insert(out.end(), deflate.begin(), deflate.end());
    const std::uint32_t adler = adler_of(inflated);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(adler >> shift));
    return out;
}

std::vector<Token> literals(const Bytes& data)
{
    std::vector<Token> tokens;
    for (unsigned char byte : data)
        tokens.push_back(literal(byte));
    return tokens;
}

// A crafted block's stream: the tokens (with an end of block) in one
// block made by make, decoded for the Adler-32.
// A stream built by hand and the size of what it is meant to inflate to.
struct Crafted {
    Bytes stream;
    std::size_t size;
};

template <typename Make> Crafted one_block(std::vector<Token> tokens, Make make)
{
    Bytes inflated;
    decode_into(inflated, tokens);
    tokens.push_back(end_of_block);
    Bits bits;
    make(bits, tokens);
    bits.align();
    return {zlib_stream(bits.out, inflated), inflated.size()};
}

// The target's four bytes of settings, as a number written low byte first.
unsigned settings(unsigned size_mode, unsigned pieces, unsigned requests, unsigned row,
    unsigned byte2, unsigned byte3 = 0)
{
    return (size_mode | pieces << 2 | requests << 5) | (row - 1) << 8 | byte2 << 16 | byte3 << 24;
}

// A crafted stream, expected to inflate to the size it was made for
// (whatever zlib makes of it), in 185-byte rows, from whole pieces.
void write_crafted(const fs::path& dir, const std::string& name, const Crafted& crafted)
{
    write_seed(dir, name,
        settings(2, 7, 0, 185, unsigned(crafted.size & 0xffu), unsigned(crafted.size >> 8)),
        crafted.stream);
}

} // namespace

void write_inflate_seeds(const fs::path& dir)
{
    // Mostly the converter's own requests of 65535, from pieces of
    // compressed data as large as the source has, into rows of 185 bytes.
    // A mutation of these that breaks only the Adler-32 has it mended.
    const unsigned plain = settings(0, 7, 0, 185, 1, 0x80);
    const unsigned odd = settings(0, 2, 7, 11, 0xc3);   // 7-byte pieces, mixed requests
    const unsigned tiny = settings(0, 0, 1, 256, 0x42); // 1-byte pieces and requests

    const Bytes small_text = text(1000), big_text = text(100000), rand5 = noise(5000);
    const Bytes zeros(std::size_t(2) << 20, 0);
    struct Deflated {
        const char* name;
        const Bytes* data;
        int level, strategy, window_bits, mem_level;
        std::size_t flush_every;
        int flush, switch_level;
    };
    const Bytes empty, one{'a'};
    const Deflated streams[] = {
        {"empty", &empty, 6, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, -2},
        {"one-byte", &one, 6, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, -2},
        {"text-stored", &small_text, 0, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, -2},
        {"text-level1", &small_text, 1, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, -2},
        {"text-fixed", &small_text, 6, Z_FIXED, 15, 8, 0, Z_NO_FLUSH, -2},
        {"text-huffman-only", &small_text, 6, Z_HUFFMAN_ONLY, 15, 8, 0, Z_NO_FLUSH, -2},
        {"text-rle", &small_text, 6, Z_RLE, 15, 8, 0, Z_NO_FLUSH, -2},
        {"noise-level9", &rand5, 9, Z_DEFAULT_STRATEGY, 15, 9, 0, Z_NO_FLUSH, -2},
        {"noise-filtered", &rand5, 6, Z_FILTERED, 15, 8, 0, Z_NO_FLUSH, -2},
        {"big-text-level9", &big_text, 9, Z_DEFAULT_STRATEGY, 15, 9, 0, Z_NO_FLUSH, -2},
        // Many small blocks: block headers at every alignment.
        {"big-text-memlevel1", &big_text, 6, Z_DEFAULT_STRATEGY, 15, 1, 0, Z_NO_FLUSH, -2},
        {"big-text-sync-flushes", &big_text, 6, Z_DEFAULT_STRATEGY, 15, 8, 7777, Z_SYNC_FLUSH, -2},
        {"big-text-full-flushes", &big_text, 5, Z_DEFAULT_STRATEGY, 15, 8, 20011, Z_FULL_FLUSH, -2},
        {"big-text-partial-flushes", &big_text, 6, Z_DEFAULT_STRATEGY, 15, 8, 3001, Z_PARTIAL_FLUSH,
            -2},
        {"big-text-block-flushes", &big_text, 6, Z_DEFAULT_STRATEGY, 15, 8, 901, Z_BLOCK, -2},
        // Stored, then fixed and dynamic: the level changes halfway.
        {"big-text-stored-then-level9", &big_text, 0, Z_DEFAULT_STRATEGY, 15, 8, 4096, Z_NO_FLUSH,
            9},
        {"big-text-level1-then-stored", &big_text, 1, Z_DEFAULT_STRATEGY, 15, 8, 4096, Z_NO_FLUSH,
            0},
        // Windows below 32 KiB, with data within and beyond them.
        {"text-window9", &small_text, 6, Z_DEFAULT_STRATEGY, 9, 8, 0, Z_NO_FLUSH, -2},
        {"text-window10", &small_text, 9, Z_DEFAULT_STRATEGY, 10, 8, 0, Z_NO_FLUSH, -2},
        {"big-text-window9", &big_text, 9, Z_DEFAULT_STRATEGY, 9, 8, 0, Z_NO_FLUSH, -2},
        {"big-text-window12", &big_text, 9, Z_DEFAULT_STRATEGY, 12, 8, 0, Z_NO_FLUSH, -2},
        {"big-text-window14", &big_text, 6, Z_DEFAULT_STRATEGY, 14, 8, 0, Z_NO_FLUSH, -2},
        // More than the fast path's output buffer, from a few kilobytes.
        {"two-mib-of-zeros", &zeros, 9, Z_DEFAULT_STRATEGY, 15, 8, 0, Z_NO_FLUSH, -2},
    };
    for (const Deflated& d : streams) {
        const Bytes stream = deflated(*d.data, d.level, d.strategy, d.window_bits, d.mem_level,
            d.flush_every, d.flush, d.switch_level);
        write_seed(dir, d.name, plain, stream);
        if (d.data->size() < 200000)
            write_seed(dir, d.name, odd, stream);
    }
    const Bytes text_stream = deflated(small_text, 6, Z_DEFAULT_STRATEGY, 15, 8);
    write_seed(dir, "text-level6", tiny, text_stream);
    // The expected size one more and one less than the data.
    write_seed(dir, "text-level6-size-plus-one", settings(1, 7, 0, 185, 1), text_stream);
    write_seed(dir, "text-level6-size-minus-one", settings(3, 7, 0, 185, 1), text_stream);

    // The stream's end and header.
    Bytes wrong_adler = text_stream;
    wrong_adler.back() ^= 1;
    write_seed(dir, "wrong-adler32", settings(0, 7, 0, 185, 1), wrong_adler);
    Bytes trailing = text_stream;
    trailing.push_back(0);
    write_seed(dir, "trailing-byte", plain, trailing);
    Bytes cut = text_stream;
    cut.resize(cut.size() - 2);
    write_seed(dir, "adler32-cut-short", plain, cut);
    Bytes no_adler = text_stream;
    no_adler.resize(no_adler.size() - 4);
    write_seed(dir, "no-adler32", plain, no_adler);
    {
        // The preset dictionary flag, with a dictionary's Adler-32.
        Bytes flagged{0x78, 0xbb}; // 0x78bb is a multiple of 31
        const std::uint32_t id = adler_of(small_text);
        for (int shift = 24; shift >= 0; shift -= 8)
            flagged.push_back(static_cast<unsigned char>(id >> shift));
        flagged.insert(flagged.end(), text_stream.begin() + 2, text_stream.end());
        write_seed(dir, "preset-dictionary", plain, flagged);
        // A header whose check bits are wrong.
        Bytes unchecked = text_stream;
        unchecked[1] ^= 1;
        write_seed(dir, "header-check-bits-wrong", plain, unchecked);
    }

    // Codes zlib refuses and ISA-L accepts, with data that uses only the
    // codes there are.
    const std::vector<Token> abab = literals({'a', 'b', 'a', 'b', 'b', 'a'});
    {
        // Literal/length code: three codes of length 2 out of four.
        std::vector<int> lengths(257, 0), distances(1, 1);
        lengths['a'] = lengths['b'] = lengths[256] = 2;
        write_crafted(dir, "incomplete-literal-code",
            one_block(abab, [&](Bits& bits, const std::vector<Token>& tokens) {
                dynamic_block(bits, true, tokens, lengths, distances);
            }));
        // The same first, and then a block zlib takes.
        Bits bits;
        std::vector<Token> tokens = abab;
        tokens.push_back(end_of_block);
        dynamic_block(bits, false, tokens, lengths, distances);
        fixed_block(bits, true, tokens);
        bits.align();
        Bytes inflated;
        decode_into(inflated, abab);
        decode_into(inflated, abab);
        write_crafted(dir, "incomplete-literal-code-then-fixed",
            {zlib_stream(bits.out, inflated), inflated.size()});
        // A sound block first, so that the refused header is not the first.
        Bits later;
        fixed_block(later, false, tokens);
        dynamic_block(later, true, tokens, lengths, distances);
        later.align();
        write_crafted(dir, "fixed-then-incomplete-literal-code",
            {zlib_stream(later.out, inflated), inflated.size()});
    }
    {
        // Distance code: two codes of length 2; the data uses one.
        std::vector<Token> tokens = literals({'x', 'y', 'z'});
        tokens.push_back(match(10, 3));
        std::vector<int> lengths(265, 0), distances(3, 0);
        lengths['x'] = lengths['y'] = 2;
        lengths['z'] = lengths[256] = 3;
        lengths[257 + 7] = 2; // length 10
        distances[1] = distances[2] = 2;
        write_crafted(dir, "incomplete-distance-code",
            one_block(tokens, [&](Bits& bits, const std::vector<Token>& t) {
                dynamic_block(bits, true, t, lengths, distances);
            }));
        // One distance code of length 1: incomplete, and zlib takes it.
        std::vector<int> single(3, 0);
        single[2] = 1;
        write_crafted(dir, "single-distance-code",
            one_block(tokens, [&](Bits& bits, const std::vector<Token>& t) {
                dynamic_block(bits, true, t, lengths, single);
            }));
        // No distance code at all and only literals: zlib takes it.
        std::vector<int> none(1, 0);
        std::vector<int> only_literals(lengths);
        only_literals[257 + 7] = 0;
        only_literals['z'] = only_literals[256] = 2;
        write_crafted(dir, "no-distance-code",
            one_block(literals({'x', 'y', 'z', 'x'}), [&](Bits& bits, const std::vector<Token>& t) {
                dynamic_block(bits, true, t, only_literals, none);
            }));
    }
    {
        // Code-length code: three lengths of 2, one code unused.
        std::vector<int> lengths(257, 0), distances(1, 1);
        lengths['a'] = 1;
        lengths['b'] = lengths[256] = 2;
        std::vector<int> cl(19, 0);
        cl[0] = cl[1] = cl[2] = 2;
        write_crafted(dir, "incomplete-code-length-code",
            one_block(abab, [&](Bits& bits, const std::vector<Token>& tokens) {
                dynamic_block(bits, true, tokens, lengths, distances, cl);
            }));
        // Over-subscribed: five codes of length 2.
        std::vector<int> over(257, 0);
        over['a'] = over['b'] = over['c'] = over['d'] = over[256] = 2;
        write_crafted(dir, "over-subscribed-literal-code",
            one_block(abab, [&](Bits& bits, const std::vector<Token>& tokens) {
                dynamic_block(bits, true, tokens, over, distances);
            }));
        // No end-of-block code.
        std::vector<int> no_end(257, 0);
        no_end['a'] = no_end['b'] = 1;
        Bits bits;
        dynamic_block(bits, true, abab, no_end, distances);
        bits.align();
        Bytes inflated;
        decode_into(inflated, abab);
        write_crafted(
            dir, "no-end-of-block-code", {zlib_stream(bits.out, inflated), inflated.size()});
    }

    // The symbols deflate reserves, in fixed blocks, and distances out of
    // reach.
    const std::vector<Token> start = literals({'p', 'q', 'r', 's', 't'});
    struct Reserved {
        const char* name;
        Token token;
    };
    const Reserved reserved[] = {
        {"fixed-length-code-286", Token{286, 0, 0, 0, 0, 0}},
        {"fixed-length-code-287", Token{287, 0, 0, 0, 0, 0}},
        {"fixed-distance-code-30", Token{257, 0, 0, 30, 0, 0}},
        {"fixed-distance-code-31", Token{257, 0, 0, 31, 0, 0}},
        // Length code 284 with all its extra bits set: 258, which only
        // code 285 is meant to give.
        {"fixed-length-284-plus-31", Token{284, 5, 31, 0, 0, 0}},
        {"distance-before-the-start", match(4, 6)},
        {"distance-beyond-the-data", match(3, 40000)},
    };
    for (const Reserved& r : reserved) {
        std::vector<Token> tokens = start;
        tokens.push_back(r.token);
        tokens.push_back(literal('u'));
        write_crafted(dir, r.name, one_block(tokens, [](Bits& bits, const std::vector<Token>& t) {
            fixed_block(bits, true, t);
        }));
    }

    // Blocks of every kind in one stream, with matches that reach back
    // across block boundaries as far as deflate allows.
    {
        Bits bits;
        Bytes inflated;
        const Bytes first(big_text.begin(), big_text.begin() + 40000);
        stored_block(bits, false, first);
        inflated.insert(inflated.end(), first.begin(), first.end());
        std::vector<Token> tokens = {match(258, 32768), match(100, 32000), literal('!')};
        decode_into(inflated, tokens);
        tokens.push_back(end_of_block);
        fixed_block(bits, false, tokens);
        std::vector<Token> far = {match(200, 30000), literal('?')};
        decode_into(inflated, far);
        far.push_back(end_of_block);
        std::vector<int> lengths(286, 0), distances(30, 0);
        lengths['?'] = lengths[256] = 2;
        lengths[257 + 26] = 2; // lengths 195 to 226
        lengths['!'] = 2;
        distances[28] = distances[29] = 1;
        dynamic_block(bits, false, far, lengths, distances);
        // An empty stored block, as a flush leaves, then an empty final
        // fixed block.
        stored_block(bits, false, {});
        fixed_block(bits, true, {end_of_block});
        bits.align();
        write_crafted(
            dir, "stored-fixed-dynamic-empty", {zlib_stream(bits.out, inflated), inflated.size()});
        write_seed(dir, "stored-fixed-dynamic-empty", odd, zlib_stream(bits.out, inflated));

        // A final empty stored block after the data.
        Bits tail;
        fixed_block(tail, false, {literal('a'), literal('b'), end_of_block});
        stored_block(tail, true, {});
        tail.align();
        write_crafted(dir, "empty-final-stored-block", {zlib_stream(tail.out, Bytes{'a', 'b'}), 2});
        // The final bit never set: the data ends inside the stream.
        Bits open;
        fixed_block(open, false, {literal('a'), literal('b'), end_of_block});
        open.align();
        write_crafted(dir, "no-final-block", {zlib_stream(open.out, Bytes{'a', 'b'}), 2});
        // A stored block whose length and complement disagree.
        Bits broken;
        stored_block(broken, true, Bytes{'a', 'b', 'c'}, true);
        broken.align();
        write_crafted(
            dir, "stored-lengths-disagree", {zlib_stream(broken.out, Bytes{'a', 'b', 'c'}), 3});
        // Block type 3.
        Bits reserved_type;
        reserved_type.put(1, 1);
        reserved_type.put(3, 2);
        reserved_type.align();
        write_crafted(dir, "block-type-3", {zlib_stream(reserved_type.out, {}), 1});
    }
}
