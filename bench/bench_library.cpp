#include "bench/bench_library.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}

    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

    Bytes Fill(size_t n) {
        Bytes bytes(n);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(Next() >> 56);
        }
        return bytes;
    }

    // Printable, so that names never hold a NUL and keep their length.
    std::string Name(size_t n) {
        std::string name(n, ' ');
        for (char& c : name) {
            c = static_cast<char>('a' + Next() % 26);
        }
        return name;
    }

private:
    uint64_t state;
};

// Ids come back in the order drawn; the set only filters repeats, as its own iteration order may
// differ between standard libraries.
std::vector<uint64_t> DistinctIds(Random& random, size_t count) {
    std::unordered_set<uint64_t> seen;
    std::vector<uint64_t> ids;
    while (ids.size() < count) {
        uint64_t id = random.Next();
        if (seen.insert(id).second) {
            ids.push_back(id);
        }
    }
    return ids;
}

// `count` different ids picked from `pool`, in random order. The pool is
// shuffled in place, which leaves it as good a pool as before.
std::vector<uint64_t> Pick(Random& random, std::vector<uint64_t>& pool, size_t count) {
    // A Fisher-Yates shuffle stopped after count steps: with 5 ids and count 2, slot 0 swaps with
    // one of slots 0 to 4, slot 1 with one of 1 to 4, and the first two are returned. count must
    // not exceed the pool's size, or Below would divide by 0.
    for (size_t k = 0; k < count; ++k) {
        std::swap(pool[k], pool[k + random.Below(pool.size() - k)]);
    }
    return std::vector<uint64_t>(pool.begin(), pool.begin() + static_cast<long>(count));
}

MaterialSpec BenchMaterial(Random& random, uint64_t id, size_t extraValueBytes = 0) {
    MaterialSpec m;
    m.id = id;
    m.name = random.Name(20);
    m.blockA = random.Fill(15);
    m.blockB = random.Fill(8);
    m.blockC = random.Fill(4);
    for (int k = 0; k < 3; ++k) {
        m.params.push_back({static_cast<uint32_t>(random.Next()), random.Fill(16)});
    }
    if (extraValueBytes > 0) {
        m.params.push_back({static_cast<uint32_t>(random.Next()), random.Fill(extraValueBytes)});
    }
    for (int k = 0; k < 2; ++k) {
        TextureSpec t;
        t.blockA = random.Fill(12);
        t.blockB = random.Fill(8);
        t.blockC = random.Fill(16);
        t.name = random.Name(30);
        m.textures.push_back(t);
    }
    return m;
}

BenchFile Library(Random& random, std::string name, const std::vector<uint64_t>& ids, size_t extraValueBytes = 0) {
    LibraryBuilder builder;
    builder.Header(static_cast<int32_t>(ids.size()));
    for (uint64_t id : ids) {
        builder.Material(BenchMaterial(random, id, extraValueBytes));
    }
    return {std::move(name), builder.Build()};
}

// Zero padding keeps names sorted as text in numeric order up to 9999: pack_0002.mtl comes before
// pack_0010.mtl.
std::string PackName(size_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "pack_%04zu.mtl", k);
    return name;
}

// The game's own library: the first `size` of `total` distinct ids, in
// identifier order, as this tool writes it. `defaults` gets its ids, `fresh`
// the others, for the packs.
std::vector<BenchFile> WithDefaultLibrary(Random& random, size_t total, std::vector<uint64_t>& defaults,
                                          std::vector<uint64_t>& fresh, size_t size = 50000) {
    std::vector<uint64_t> all = DistinctIds(random, total);
    defaults.assign(all.begin(), all.begin() + static_cast<long>(size));
    fresh.assign(all.begin() + static_cast<long>(size), all.end());
    std::vector<uint64_t> sorted = defaults;
    std::sort(sorted.begin(), sorted.end());
    std::vector<BenchFile> files;
    files.push_back(Library(random, "default.mtl", sorted));
    return files;
}

// A default.mtl of `defaultSize` materials and `packs` packs of 5,000,
// each half overriding ids of default.mtl and half drawing from 15,000 new
// ids.
std::vector<BenchFile> Widening(uint64_t seed, size_t defaultSize, size_t packs) {
    Random random(seed);
    std::vector<uint64_t> defaults, fresh;
    std::vector<BenchFile> files = WithDefaultLibrary(random, defaultSize + 15000, defaults, fresh, defaultSize);
    const size_t overriding = std::min<size_t>(2500, defaultSize);
    for (size_t k = 1; k <= packs; ++k) {
        std::vector<uint64_t> ids = Pick(random, defaults, overriding);
        std::vector<uint64_t> added = Pick(random, fresh, 5000 - overriding);
        ids.insert(ids.end(), added.begin(), added.end());
        ids = Pick(random, ids, ids.size());  // overrides and new ids mixed
        files.push_back(Library(random, PackName(k), ids));
    }
    return files;
}

std::vector<BenchFile> Wide() { return Widening(0x57494445, 50000, 40); }

// About `megabytes` of input: default.mtl holds half, or 50,000 materials at
// most, and packs of 5,000 the rest.
std::vector<BenchFile> Input(size_t megabytes) {
    constexpr size_t kMaterialBytes = 279;
    const size_t bytes = megabytes * 1000000;
    const size_t defaultSize = std::min<size_t>(50000, bytes / 2 / kMaterialBytes);
    const size_t packs = (bytes - defaultSize * kMaterialBytes) / (5000 * kMaterialBytes);
    return Widening(0x494E5055 + megabytes, defaultSize, packs);
}

// A default.mtl of 50,000 and one pack of 50,000, of which 40,000 override
// ids of default.mtl and 10,000 are new, each with `extraValueBytes` more.
std::vector<BenchFile> Overriding(uint64_t seed, size_t extraValueBytes) {
    Random random(seed);
    std::vector<uint64_t> defaults, fresh;
    std::vector<BenchFile> files = WithDefaultLibrary(random, 60000, defaults, fresh);
    std::vector<uint64_t> ids = Pick(random, defaults, 40000);
    ids.insert(ids.end(), fresh.begin(), fresh.end());
    files.push_back(Library(random, PackName(1), Pick(random, ids, ids.size()), extraValueBytes));
    return files;
}

std::vector<BenchFile> Many() {
    Random random(0x4D414E59);
    std::vector<uint64_t> pool = DistinctIds(random, 60000);
    std::vector<BenchFile> files;
    for (size_t k = 1; k <= 5000; ++k) {
        // Packs may share ids: the 40,000 picks cover about 29,000 of the 60,000.
        files.push_back(Library(random, PackName(k), Pick(random, pool, 8)));
    }
    return files;
}

}  // namespace

std::vector<BenchFile> BenchFolder(const std::string& shape) {
    if (shape == "wide") {
        return Wide();
    }
    if (shape == "many") {
        return Many();
    }
    if (shape == "override") {
        return Overriding(0x4F564552, 0);
    }
    if (shape == "pack26") {
        return Overriding(0x50414B32, 241);
    }
    for (size_t megabytes : {10, 50, 200, 500}) {
        if (shape == "input" + std::to_string(megabytes)) {
            return Input(megabytes);
        }
    }
    return {};
}
