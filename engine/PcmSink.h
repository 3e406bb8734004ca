// Where a simulated output puts the audio it takes: nowhere (null) or a WAV file.
#pragma once

#include "AudioOutput.h"

#include <cstdio>
#include <string>

namespace engine {

class PcmSink {
public:
    virtual ~PcmSink() = default;
    virtual bool Open(const AudioFormat& format, std::string& error) = 0;
    virtual void Write(const int16_t* pcm, size_t frames) = 0;
    virtual void Close() = 0;
};

class NullSink : public PcmSink {
public:
    bool Open(const AudioFormat&, std::string&) override { return true; }
    void Write(const int16_t*, size_t) override {}
    void Close() override {}
};

// Writes one WAV file while the format stays the same, appending across Close and Open. When
// the format changes, that file is finished and the next one starts beside it: out.wav, then
// out.2.wav, out.3.wav.
class WavSink : public PcmSink {
public:
    explicit WavSink(std::string path) : path_(std::move(path)) {}
    ~WavSink() override;
    bool Open(const AudioFormat& format, std::string& error) override;
    void Write(const int16_t* pcm, size_t frames) override;
    void Close() override;

private:
    void finish();

    std::string path_;
    int files_ = 0;
    std::FILE* file_ = nullptr;
    AudioFormat format_;
    uint64_t dataBytes_ = 0;
};

} // namespace engine
