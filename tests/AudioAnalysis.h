#pragma once

// What a rendering sounds like: where it starts, how loud it is, and at which pitch, for
// tests that judge sound rendered into memory or read back from a file.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace AudioAnalysis {

// Louder than the synthesizer's own noise floor, far below a note.
inline constexpr float Audible = 1e-3f;

inline long firstAbove(const std::vector<float> &samples, long from, float threshold = Audible)
{
    for (long i = from; i < static_cast<long>(samples.size()); ++i) {
        if (std::abs(samples[static_cast<std::size_t>(i)]) > threshold)
            return i;
    }
    return -1;
}

inline long lastAbove(const std::vector<float> &samples, float threshold = Audible)
{
    for (long i = static_cast<long>(samples.size()) - 1; i >= 0; --i) {
        if (std::abs(samples[static_cast<std::size_t>(i)]) > threshold)
            return i;
    }
    return -1;
}

// The strongest frequency of 8192 frames from `from`, to about 1 Hz.
inline double strongestFrequency(const std::vector<float> &samples, long from, double rate)
{
    constexpr int Length = 8192;
    std::vector<double> windowed(Length);
    for (int i = 0; i < Length; ++i)
        windowed[std::size_t(i)] = samples[std::size_t(from + i)] *
                                   (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / Length));
    double best = 0, bestPower = -1;
    for (double f = 60; f < 4000; f += 1) {
        // Goertzel: one frequency's power without a whole transform.
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * f / rate);
        double s1 = 0, s2 = 0;
        for (double x : windowed) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

inline double frequencyOf(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Whether the strongest partial is one of the note's first harmonics: a soft piano's
// strongest partial is often its second.
inline bool soundsAt(const std::vector<float> &samples, long from, int note, double rate)
{
    const double ratio = strongestFrequency(samples, from, rate) / frequencyOf(note);
    const double harmonic = std::round(ratio);
    return harmonic >= 1 && harmonic <= 4 && std::abs(ratio - harmonic) < 0.02 * harmonic;
}

} // namespace AudioAnalysis
