#pragma once
// A Java VM on its own CPU runtime and loader, for host-side tests and guest fixtures alike.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "guest_harness.h"
#include "jvm/fake_jvm.h"

namespace tvn_test {

struct JvmHarness : GuestHarness {
    FakeJvm jvm{cpu};

    uint64_t Register(const std::string& name, const std::string& super_name = {},
                      std::unordered_map<std::string, JniMethodFn> methods = {},
                      std::unordered_map<std::string, JniMethodFn> static_methods = {}) {
        JniClassDef def;
        def.name = name;
        def.super_name = super_name;
        def.methods = std::move(methods);
        def.static_methods = std::move(static_methods);
        return jvm.RegisterJniClass(std::move(def));
    }

    bool Alive(uint64_t handle) { return jvm.GetJniObject(handle) != nullptr; }
};

// An implementation answering a fixed integer.
inline JniMethodFn Answer(int64_t value) {
    return [value](FakeJvm&, uint64_t, const JniArgs&) { return JniVal::FromInt(value); };
}

}  // namespace tvn_test
