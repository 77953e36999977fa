#pragma once
// The native data of the built-in collections, shared by name with every class that makes or
// reads one (the online services' List, Set and Map), so that a method of one class running on
// another's object finds the storage it expects.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

// java/util/ArrayList, and every list or set of handles: the elements in order, null included.
// The object holds each element (FakeJvm::HoldReference) while it is in the list.
using JniHandleList = std::vector<uint64_t>;

// java/util/HashMap. Strings are keys by their text, null is a key of its own, and every other
// object is a key by its identity (its handle). The map holds its values and identity keys.
using JniMapKey = std::variant<std::monostate, std::string, uint64_t>;
using JniHandleMap = std::unordered_map<JniMapKey, uint64_t>;
