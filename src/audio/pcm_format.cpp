/*
 * Turns the game's PCM samples into signed 16-bit ones for the device. SampleEncodingOf maps an
 * OpenSL ES data format, sample width and representation to an encoding, and BytesPerSample gives
 * that encoding's stride. VolumeGain turns a millibel level and mute flag into a linear factor.
 * ConvertToS16 walks the source at that stride, decodes each sample to 16-bit scale, applies the
 * gain and clamps into a caller-owned vector. Unplayable encodings fall through the default
 * branches and are read as 16-bit.
 */
#include "audio/pcm_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kDataFormatPcm = 2;
constexpr uint32_t kDataFormatPcmEx = 4;
constexpr uint32_t kRepresentationSigned = 1;
constexpr uint32_t kRepresentationUnsigned = 2;
constexpr uint32_t kRepresentationFloat = 3;
constexpr int16_t kMillibelMin = -32768;

template <typename T>
T LoadUnaligned(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One source sample at full 16-bit scale, exactly where the source allows it.
int32_t DecodeSample(const uint8_t* at, SampleEncoding encoding) {
    switch (encoding) {
    // Example: byte 200 gives (200 - 128) * 256 = 18432; 128 is silence.
    case SampleEncoding::kUnsigned8: return (static_cast<int32_t>(*at) - 128) * 256;
    // Keeps the upper two bytes of the little-endian 24-bit sample and drops the lowest one.
    case SampleEncoding::kSigned24: return static_cast<int16_t>(at[1] | at[2] << 8);
    case SampleEncoding::kSigned32: return LoadUnaligned<int32_t>(at) >> 16;
    case SampleEncoding::kFloat32: {
        const float value = LoadUnaligned<float>(at);
        if (std::isnan(value)) return 0;
        // 1.0 gives 32768, which ConvertToS16 clamps to 32767; NaN becomes silence.
        return static_cast<int32_t>(std::lrint(std::clamp(value, -1.0f, 1.0f) * 32768.0f));
    }
    default: return LoadUnaligned<int16_t>(at);
    }
}

}  // namespace

SampleEncoding SampleEncodingOf(uint32_t format_type, uint32_t bits, uint32_t representation) {
    if (format_type == kDataFormatPcm) {
        // Plain PCM: 8-bit samples are unsigned, wider ones signed.
        if (bits == 8) return SampleEncoding::kUnsigned8;
        if (bits == 16) return SampleEncoding::kSigned16;
        if (bits == 24) return SampleEncoding::kSigned24;
        if (bits == 32) return SampleEncoding::kSigned32;
        return SampleEncoding::kUnplayable;
    }
    if (format_type != kDataFormatPcmEx) return SampleEncoding::kUnplayable;
    if (bits == 8 && representation == kRepresentationUnsigned) return SampleEncoding::kUnsigned8;
    if (bits == 16 && representation == kRepresentationSigned) return SampleEncoding::kSigned16;
    if (bits == 24 && representation == kRepresentationSigned) return SampleEncoding::kSigned24;
    if (bits == 32 && representation == kRepresentationSigned) return SampleEncoding::kSigned32;
    if (bits == 32 && representation == kRepresentationFloat) return SampleEncoding::kFloat32;
    return SampleEncoding::kUnplayable;
}

uint32_t BytesPerSample(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::kUnsigned8: return 1;
    case SampleEncoding::kSigned24: return 3;
    case SampleEncoding::kSigned32:
    case SampleEncoding::kFloat32: return 4;
    default: return 2;
    }
}

float VolumeGain(int16_t level_millibels, bool muted) {
    if (muted || level_millibels == kMillibelMin) return 0.0f;
    // Example: -600 mB gives about 0.5 and -2000 mB gives 0.1; -32768 is treated as silence.
    return std::pow(10.0f, static_cast<float>(level_millibels) / 2000.0f);
}

void ConvertToS16(const uint8_t* source, uint32_t samples, SampleEncoding encoding, float gain,
                  std::vector<int16_t>& out) {
    // Resized to the sample count on each call, so the same storage serves buffer after buffer.
    out.resize(samples);
    const uint32_t step = BytesPerSample(encoding);
    for (uint32_t i = 0; i < samples; ++i) {
        int32_t value = DecodeSample(source + static_cast<size_t>(i) * step, encoding);
        // A gain of exactly 1 skips the multiply, so full-volume samples pass unchanged; other
        // gains round to nearest before the clamp.
        if (gain != 1.0f) value = static_cast<int32_t>(std::lrint(static_cast<float>(value) * gain));
        out[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
    }
}
