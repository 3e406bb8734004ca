/*
 * Stores 16-bit audio in WAV files, with a 44-byte header that is written first and rewritten in
 * place as the data grows. Open starts or continues a file, Write appends and counts bytes, and
 * Close refreshes the header but keeps the file open; finish really closes it. The first failed
 * write or header is kept in failure_ and stops all later writes.
 */
#include "PcmSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine {

namespace {

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The number goes before the extension: "out.wav" with 2 gives "out.2.wav". A dot in a directory
// name does not count, so "a.b/out" gives "a.b/out.2".
std::string numbered(const std::string& path, int n)
{
    if (n == 1)
        return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const std::string suffix = "." + std::to_string(n);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

} // namespace

WavSink::~WavSink()
{
    finish();
}

bool WavSink::Open(const AudioFormat& format, std::string& error)
{
    if (!failure_.empty()) {
        error = failure_;
        return false;
    }
    if (file_ && format == format_)
        return true;
    finish();
    current_ = numbered(path_, files_ + 1);
    file_ = std::fopen(current_.c_str(), "wb");
    if (!file_) {
        error = current_ + ": " + std::strerror(errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // Counted only once the file has opened, so after a failed fopen the next Open tries the same
    // name again.
    ++files_;
    format_ = format;
    dataBytes_ = 0;
    if (!writeHeader()) {
        error = failure_;
        return false;
    }
    return true;
}

bool WavSink::Write(const int16_t* pcm, size_t frames)
{
    if (!file_ || !failure_.empty())
        return false;
    // The data is little-endian on disk as in memory here (x86-64, arm64).
    const size_t bytes = frames * size_t(format_.Channels) * sizeof(int16_t);
    const size_t n = std::fwrite(pcm, 1, bytes, file_);
    // A short write still counts what reached the file, so that the header matches it.
    dataBytes_ += n;
    if (n == bytes)
        return true;
    fail();
    return false;
}

void WavSink::Close()
{
    // Keep the header true at every close, so the file is valid while it stays open for more.
    if (file_)
        writeHeader();
}

bool WavSink::writeHeader()
{
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put32(h + 4, uint32_t(36 + dataBytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, uint16_t(format_.Channels));
    put32(h + 24, uint32_t(format_.Rate));
    put32(h + 28, uint32_t(format_.Rate * format_.Channels * 2));
    put16(h + 32, uint16_t(format_.Channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, uint32_t(dataBytes_));
    // A new file is at position 0, so the maximum with 44 puts the first audio after the header;
    // later the position is the end of the data.
    const long end = std::max(std::ftell(file_), long(sizeof h));
    if (std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h
        && std::fseek(file_, end, SEEK_SET) == 0)
        return true;
    fail();
    return false;
}

void WavSink::fail()
{
    if (failure_.empty())
        failure_ = current_ + ": " + std::strerror(errno != 0 ? errno : EIO);
}

void WavSink::finish()
{
    if (!file_)
        return;
    Close();
    std::fclose(file_);
    file_ = nullptr;
}

} // namespace engine
