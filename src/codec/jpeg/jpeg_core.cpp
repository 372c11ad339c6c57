// JPEG_Core over the two engines: the 8-bit engine reads every header first and, when the frame
// has 12-bit samples, the 12-bit engine reads the same bytes again from the kept input.
#include "codec/jpeg/jpeg_core.h"

#include "api/errors.h"
#include "codec/jpeg/jpeg_engine.h"
#include "runtime/test_hooks.h"

namespace fmt {

namespace {

const JpegEngine *EngineFor(uint32_t precision)
{
    if (precision == 8) return &EightBitJpegEngine();
    if (precision == 12) return &TwelveBitJpegEngine();
    return nullptr;
}

}  // namespace

uint64_t JpegDecodeMemoryLimit()
{
    // A hook value of 0 means not lowered, so a test can set any limit except zero.
    const uint64_t lowered = HookJpegDecodeMemoryLimit();
    return lowered ? lowered : kMaxJpegDecodeMemory;
}

JPEG_Core::~JPEG_Core() { DiscardDecoder(); }

uint32_t JPEG_Core::StartDecoder(const JpegEngine &engine, JpegHeader &header)
{
    // Set before the read, because a failed ReadHeader may still leave decoder_ set, and only the
    // engine that made it can destroy it.
    engine_ = &engine;
    return engine.ReadHeader(*this, input_, &decoder_, header);
}

void JPEG_Core::DestroyDecoder()
{
    if (engine_) engine_->DestroyDecoder(decoder_);
    // With both cleared, a repeated call does nothing, so the failure paths, Decode and the
    // destructor can each clean up without checking.
    engine_ = nullptr;
    decoder_ = nullptr;
}

void JPEG_Core::DiscardDecoder()
{
    // The decoder goes first because it reads through input_.
    DestroyDecoder();
    ReleaseJpegInput(input_);
}

uint32_t JPEG_Core::ReadPageInfo(uint32_t *width, uint32_t *height, uint32_t *components)
{
    DiscardDecoder();
    JpegHeader header;
    // Keeping has to be on before the first byte is read, or the 12-bit engine could not start
    // again from the beginning.
    input_.Keeping = true;
    uint32_t answer = StartDecoder(EightBitJpegEngine(), header);
    // Only a frame the 8-bit engine turned away goes to the 12-bit one; memory failures do not.
    if (answer == FMT_ERR_DATA && header.Precision == 12) {
        // Not DiscardDecoder, which would also release the kept bytes about to be replayed.
        DestroyDecoder();
        input_.Keeping = false;
        ReplayJpegInput(input_);
        answer = StartDecoder(TwelveBitJpegEngine(), header);
    }
    input_.Keeping = false;
    if (IsError(answer)) {
        DiscardDecoder();
        return answer;
    }
    // Copied only on success: after a failed read the public fields still describe the previous
    // image.
    Colour = header.Colour;
    Width = header.Width;
    Height = header.Height;
    Components = header.Components;
    Precision = header.Precision;
    ResolutionX = header.ResolutionX;
    ResolutionY = header.ResolutionY;
    Quality = header.Quality;
    Progressive = header.Progressive;
    Sampling = header.Sampling;
    DensityUnit = header.DensityUnit;
    // This is the output size after ScaleDenominator: a frame 1000 wide read at 1/8 gives 125.
    if (width) *width = Width;
    if (height) *height = Height;
    if (components) *components = Components;
    return 0;
}

uint32_t JPEG_Core::Decode(int)
{
    // Cleared before the header read, so a failure there does not leave the previous decode's
    // flags standing.
    InputEnded = 0;
    Damaged = 0;
    if (!decoder_) {
        uint32_t answer = ReadPageInfo(nullptr, nullptr, nullptr);
        if (IsError(answer)) return answer;
    }
    JpegDecodeReport report{};
    uint32_t answer = engine_->DecodeRows(decoder_, &report);
    InputEnded = report.InputEnded ? 1 : 0;
    Damaged = report.Damaged ? 1 : 0;
    // The decoder serves one decode, whatever the answer; another Decode reads a header afresh.
    DiscardDecoder();
    return answer;
}

uint32_t JPEG_Core::Encode(uint32_t colour, uint32_t width, uint32_t height, int quality)
{
    JpegEncodeSettings settings{};
    settings.Colour = colour;
    settings.Width = width;
    settings.Height = height;
    settings.Quality = quality;
    return EncodeWith(settings);
}

uint32_t JPEG_Core::EncodeWith(const JpegEncodeSettings &settings)
{
    // Precision keeps what the last successful ReadPageInfo found, so encoding after a 12-bit read
    // writes 12-bit samples unless the caller resets it.
    const JpegEngine *engine = EngineFor(Precision);
    if (!engine) return FMT_ERR_FAILED;
    return engine->Encode(*this, settings);
}

void JPEG_Core::TakeMarker(uint32_t, const uint8_t *, uint32_t) {}

bool JPEG_Core::MarkerToWrite(uint32_t, JpegMarkerOut &) { return false; }

// Taking 0 bytes counts as a failed write, so an encode needs a derived class that overrides this.
uint32_t JPEG_Core::WriteCompressed(const uint8_t *, uint32_t) { return 0; }

const uint8_t *JPEG_Core::ReadPixels(uint8_t *buffer, uint32_t) { return buffer; }

uint32_t JPEG_Core::ReadCompressed(uint8_t *, uint32_t) { return 0; }

uint8_t *JPEG_Core::RowTarget(uint32_t) { return nullptr; }

void JPEG_Core::WritePixels(const uint8_t *, uint32_t) {}

void JPEG_Core::d_src_init_src() {}

void JPEG_Core::d_dst_init_dst() {}

}  // namespace fmt
