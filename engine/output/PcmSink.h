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
    // False when not all of it could be stored; Failure says why.
    virtual bool Write(const int16_t* pcm, size_t frames) = 0;
    virtual void Close() = 0;
    // Why the sink cannot take audio any more; empty while it can.
    virtual std::string Failure() const { return {}; }
};

class NullSink : public PcmSink {
public:
    bool Open(const AudioFormat&, std::string&) override { return true; }
    bool Write(const int16_t*, size_t) override { return true; }
    void Close() override {}
};

// Writes one WAV file while the format stays the same, appending across Close and Open. When
// the format changes, that file is finished and the next one starts beside it: out.wav, then
// out.2.wav, out.3.wav. The audio goes to the file as it comes, unbuffered, so a full disk shows
// at the write that does not fit; after a failed write or header every Open fails with its reason.
class WavSink : public PcmSink {
public:
    explicit WavSink(std::string path) : path_(std::move(path)) {}
    ~WavSink() override;
    bool Open(const AudioFormat& format, std::string& error) override;
    bool Write(const int16_t* pcm, size_t frames) override;
    void Close() override;
    std::string Failure() const override { return failure_; }

private:
    // Puts the header in place for what the file holds now; false when it cannot be written.
    bool writeHeader();
    void finish();
    // Notes the system's reason for the failure just seen, unless one is noted already.
    void fail();

    std::string path_;
    std::string current_;   // the file being written
    int files_ = 0;
    std::FILE* file_ = nullptr;
    AudioFormat format_;
    uint64_t dataBytes_ = 0;
    std::string failure_;
};

} // namespace engine
