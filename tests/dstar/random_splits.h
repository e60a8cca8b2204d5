// Ways to cut a stream of `total` units into consecutive blocks, for checking that a block
// processor gives the same output however its input is split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace random_splits {

// Splits to compare against one unit at a time: everything at once and primes in turn, then
// `count` seeded random splits, each mixing empty blocks, single units, primes and long runs.
inline std::vector<std::vector<size_t>> splits(size_t total, size_t count, uint32_t seed) {
    static const size_t PRIMES[] = {2, 3, 5, 7, 11, 13, 17, 31, 47, 53, 97, 101, 157, 331};
    std::vector<std::vector<size_t>> out;
    out.push_back({total});
    std::vector<size_t> primes;
    for (size_t left = total, i = 0; left > 0; ++i) {
        const size_t n = PRIMES[i % (sizeof PRIMES / sizeof PRIMES[0])];
        primes.push_back(n < left ? n : left);
        left -= primes.back();
    }
    out.push_back(primes);
    std::mt19937 random(seed);
    for (size_t s = 0; s < count; ++s) {
        std::vector<size_t> split;
        for (size_t left = total; left > 0;) {
            size_t n = 0;
            switch (random() % 4) {
            case 0:
                n = random() % 3; // 0, 1 or 2: empty and tiny blocks
                break;
            case 1:
                n = PRIMES[random() % (sizeof PRIMES / sizeof PRIMES[0])];
                break;
            default:
                n = 1 + random() % (left < 400 ? left : 400);
                break;
            }
            if (n > left)
                n = left;
            split.push_back(n);
            left -= n;
        }
        out.push_back(split);
    }
    return out;
}

} // namespace random_splits
