#pragma once
// The sample formats a player's data source may declare, and their conversion to the signed
// 16-bit samples the host device always plays.

#include <cstdint>
#include <vector>

// kSigned24 is packed: three little-endian bytes a sample.
enum class SampleEncoding { kUnsigned8, kSigned16, kSigned24, kSigned32, kFloat32, kUnplayable };

// The encoding of a PCM (type 2) or Android PCM_EX (type 4) format from its fields; the
// representation is read only for PCM_EX, where 1 is signed, 2 unsigned and 3 floating point.
SampleEncoding SampleEncodingOf(uint32_t format_type, uint32_t bits_per_sample, uint32_t representation);

// Bytes of one source sample; an unplayable format is taken as 16-bit.
uint32_t BytesPerSample(SampleEncoding encoding);

// Gain of an OpenSL ES volume level in millibels (0 is full scale), 0 when muted.
float VolumeGain(int16_t level_millibels, bool muted);

// Writes `samples` source samples as 16-bit samples scaled by `gain` into `out` (resized to fit).
// The source may be unaligned; floats are clamped to -1..1, NaN is silence.
void ConvertToS16(const uint8_t* source, uint32_t samples, SampleEncoding encoding, float gain,
                  std::vector<int16_t>& out);
