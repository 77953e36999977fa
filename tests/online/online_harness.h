#pragma once
// The online classes registered over a Java VM and a game-classes runtime, as the shell does it,
// with a link opener that records instead of starting a process, and optionally a guest fixture
// loaded after the registration, as the game library is.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "guest_harness.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "online/online_services.h"
#include "settings/config.h"
#include "settings/verbose.h"
#include "test_support.h"
#include "vfs/layered_vfs.h"

namespace tvn_test {

struct OnlineHarness : GuestHarness {
    TempDir temp;
    LayeredVfs vfs;
    PcConfig config;
    std::vector<std::string> opened;  // addresses handed to the link opener
    // Built before the Java VM, so destroyed after it: the VM's classes own the HTTP worker, which
    // hands results to the runtime until the VM lets it go.
    VarnholtRuntime runtime{cpu, loader, [] { return ScreenSize{1280, 720}; }, jvm, vfs, config};
    FakeJvm jvm{cpu};

    explicit OnlineHarness(bool online = false, std::initializer_list<std::string> fixtures = {}, bool tv = false,
                           const std::string& online_ca_file = "") {
        config.userdata_dir = (temp / "user").string();
        config.online_mode = online;
        config.online_ca_file = online_ca_file;
        config.android_tv_mode = tv;
        runtime.open_link = [this](const std::string& address) { opened.push_back(address); };
        runtime.RegisterClasses();
        RegisterOfflineStubs(loader, jvm, runtime, config);
        if (fixtures.size() > 0) Boot(fixtures);
    }

    JniVal Invoke(const std::string& class_name, const std::string& method, bool is_static, uint64_t receiver,
                  const JniArgs& args, const std::string& signature = "()V") {
        const uint64_t id = jvm.ResolveMethodId(jvm.FindClassHandle(class_name), method.c_str(), signature.c_str(),
                                                is_static, 0);
        EXPECT_NE(id, 0u) << class_name << "." << method;
        return jvm.InvokeMethod(receiver, id, args, is_static ? JniCallMode::Direct : JniCallMode::Virtual);
    }
    JniVal CallStatic(const std::string& class_name, const std::string& method, const JniArgs& args = {}) {
        return Invoke(class_name, method, true, jvm.FindClassHandle(class_name), args);
    }
    JniVal CallInstance(uint64_t receiver, const std::string& class_name, const std::string& method,
                        const JniArgs& args = {}) {
        return Invoke(class_name, method, false, receiver, args);
    }
    std::string Text(JniVal value) { return jvm.GetStringUtf(value.Handle()); }
    JniVal Str(const std::string& text) { return JniVal::FromHandle(jvm.NewStringUtf(text)); }

    // Runs the render-thread queue until `done` holds, at most `limit` long.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            runtime.PumpGlCallbacks();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

struct VerboseScope {
    explicit VerboseScope(bool on) { SetVerboseLogging(on); }
    ~VerboseScope() { SetVerboseLogging(false); }
};

}  // namespace tvn_test
