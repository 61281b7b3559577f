// Test data of the kinds the packers meet: noise, bytes of skewed frequency, and text of repeated words.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(size);
    for (auto &b : data) b = uint8_t(rng());
    return data;
}

// Symbols from "a" upward, each less frequent than the one before.
inline Bytes SkewedBytes(size_t size, uint32_t seed, int symbols, double falloff) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int> symbol(falloff);
    Bytes data(size);
    for (auto &b : data) b = uint8_t('a' + symbol(rng) % symbols);
    return data;
}

inline Bytes WordBytes(size_t size, uint32_t seed, const std::vector<std::string> &words) {
    std::mt19937 rng(seed);
    Bytes data;
    while (data.size() < size) {
        const std::string &w = words[rng() % words.size()];
        data.insert(data.end(), w.begin(), w.end());
    }
    data.resize(size);
    return data;
}
