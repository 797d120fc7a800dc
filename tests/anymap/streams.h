// In-memory stand-ins for the streams the library writes and reads, so a
// test sees every byte a writer produced and controls every byte a reader
// gets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Collects what is written to file().
class OutputStream {
public:
    OutputStream() : file_(open_memstream(&data_, &size_))
    {
        if (!file_)
            throw std::runtime_error("open_memstream failed");
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream()
    {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() const { return file_; }
    std::string bytes() const
    {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputStream = std::unique_ptr<std::FILE, FileCloser>;

// A real file stream (fmemopen cannot hold zero bytes everywhere) holding
// the given bytes, positioned at its start.
inline InputStream input_stream(std::string_view bytes)
{
    InputStream file(std::tmpfile());
    if (!file)
        throw std::runtime_error("tmpfile failed");
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

// What is left in the stream from its position on.
inline std::string rest_of(std::FILE* file)
{
    std::string rest;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        rest += char(c);
    return rest;
}
