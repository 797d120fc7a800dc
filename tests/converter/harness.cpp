// Shared plumbing of the converter's end-to-end tests.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

const std::string& converter_path()
{
    // PNG2ANYMAP_PATH has to be defined by the build as a string. The static is built on the first
    // call and keeps the returned reference valid from then on.
    static const std::string path = PNG2ANYMAP_PATH;
    return path;
}

ScratchDir::ScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/png2anymap-test-XXXXXX";
    // mkdtemp replaces the X's inside pattern's own buffer, so path can be taken from pattern only
    // after it has succeeded.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory from " + pattern);
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error_code remove_all reports failure there instead of throwing, which a destructor
    // must not do while a failed test unwinds.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

ProgramRun run_converter(const std::vector<std::string>& args, const std::string& stdin_path)
{
    ProgramCall call;
    call.path = converter_path();
    call.args = args;
    call.stdin_path = stdin_path;
    return run_program(call);
}

// A decimal header field, after optional white space.
static bool read_number(const std::string& file, std::size_t& at, unsigned& value)
{
    // On success at is left on the first character after the digits, where the next field or the
    // final newline is looked for.
    while (at < file.size() && (file[at] == ' ' || file[at] == '\n' || file[at] == '\t' ||
                                file[at] == '\r'))
        ++at;
    if (at >= file.size() || file[at] < '0' || file[at] > '9')
        return false;
    value = 0;
    // The bound is tested before each multiplication, so value stays at or below 999999999 and
    // cannot overflow. Of "1234567890" it takes 123456789 and leaves the 0 unread, which then
    // spoils the rest of the header.
    while (at < file.size() && file[at] >= '0' && file[at] <= '9' && value < 100000000u)
        value = value * 10u + unsigned(file[at++] - '0');
    return true;
}

ParsedAnymap parse_anymap(const std::string& file)
{
    ParsedAnymap parsed;
    if (file.size() < 3 || file[0] != 'P' || file[1] < '4' || file[1] > '6') {
        parsed.error = "no raw anymap magic number in \"" + printable(file, 12) + "\"";
        return parsed;
    }
    parsed.kind = file[1];
    std::size_t at = 2;
    // The fields are read in file order, each call moving at onward. For a P4 the maxval read is
    // skipped and the field keeps its default of 1.
    if (!read_number(file, at, parsed.width) || !read_number(file, at, parsed.height) ||
        (parsed.kind != '4' && !read_number(file, at, parsed.maxval))) {
        parsed.error = "unreadable header \"" + printable(file, 20) + "\"";
        return parsed;
    }
    // Exactly one white-space byte ends the header.
    if (at >= file.size() || file[at] != '\n') {
        parsed.error = "header does not end in a newline";
        return parsed;
    }
    parsed.body = file.substr(at + 1);
    // Bitmap rows are padded to whole bytes: at width 10 a P4 row takes (10 + 7) / 8 = 2 bytes, a
    // P5 row 10 and a P6 row 30.
    const std::size_t row = parsed.kind == '4'   ? (std::size_t(parsed.width) + 7) / 8
                            : parsed.kind == '5' ? std::size_t(parsed.width)
                                                 : 3 * std::size_t(parsed.width);
    if (parsed.body.size() != row * parsed.height) {
        parsed.error = "body of " + std::to_string(parsed.body.size()) + " bytes, header calls for " +
                       std::to_string(row * parsed.height);
        return parsed;
    }
    parsed.ok = true;
    return parsed;
}

std::string printable(const std::string& bytes, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Where char is signed, a byte such as 0xFF would be negative and print as more than two
        // hex digits.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > limit)
        out += "...";
    return out;
}

std::string describe_difference(const std::string& have, const std::string& want)
{
    if (have == want)
        return {};
    const ParsedAnymap h = parse_anymap(have);
    const ParsedAnymap w = parse_anymap(want);
    // Positions in the bodies compare only under equal headers; otherwise both files are shown as
    // text, with the parse error of have if there is one.
    if (!h.ok || !w.ok || h.kind != w.kind || h.width != w.width || h.height != w.height ||
        h.maxval != w.maxval)
        return "have " + std::to_string(have.size()) + " bytes \"" + printable(have) + "\"" +
               (h.ok ? "" : " (" + h.error + ")") + ", want " + std::to_string(want.size()) +
               " bytes \"" + printable(want) + "\"";
    std::size_t at = 0;
    // Equal headers and the size check in parse_anymap make both bodies equally long, so one bound
    // serves for both.
    while (at < h.body.size() && h.body[at] == w.body[at])
        ++at;
    const std::size_t per_row = w.kind == '4'   ? (std::size_t(w.width) + 7) / 8
                                : w.kind == '5' ? std::size_t(w.width)
                                                : 3 * std::size_t(w.width);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < h.body.size(); ++i)
        differing += h.body[i] != w.body[i] ? 1u : 0u;
    // Rows and bytes count from 0: in a P6 of width 10, offset 65 is row 2, byte 5.
    return "P" + std::string(1, w.kind) + " " + std::to_string(w.width) + "x" +
           std::to_string(w.height) + " maxval " + std::to_string(w.maxval) + ": " +
           std::to_string(differing) + " body bytes differ, first at row " +
           std::to_string(at / per_row) + " byte " + std::to_string(at % per_row) + ": have " +
           std::to_string(static_cast<unsigned char>(h.body[at])) + ", want " +
           std::to_string(static_cast<unsigned char>(w.body[at]));
}
