#pragma once
// The native data of the collection objects the online classes make, and the constructors the
// HTTP delivery shares with them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FakeJvm;

// java/util/Iterator: a snapshot of a collection's handles, taken when the iterator is made, and
// the index of the next one. The iterator keeps its elements alive.
struct JavaIterState {
    std::vector<uint64_t> items;
    size_t pos = 0;
};

// java/util/Map over response headers: names in the case they arrived in, each with its values
// in arrival order, in the order the names first appeared.
struct JavaHeaderMapState {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
};

// A new java/util/Map object whose native data is the headers (shared: never changed later).
uint64_t NewHeaderMapObject(FakeJvm& jvm, std::shared_ptr<const JavaHeaderMapState> headers);
