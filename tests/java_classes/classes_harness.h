#pragma once
// The game-classes runtime over a Java VM with its CPU runtime and loader, a settings record, a
// user data folder in a temporary folder and a render size of the test's choosing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "java_classes/varnholt_runtime.h"
#include "jvm_harness.h"
#include "settings/config.h"
#include "test_support.h"
#include "vfs/layered_vfs.h"

namespace tvn_test {

struct ClassesHarness : JvmHarness {
    TempDir temp;
    LayeredVfs vfs;
    PcConfig config;
    ScreenSize size{1280, 720};
    VarnholtRuntime runtime{cpu, loader, [this] { return size; }, jvm, vfs, config};
    std::vector<std::string> opened;  // addresses handed to the link opener

    ClassesHarness() {
        config.userdata_dir = (temp / "user").string();
        runtime.open_link = [this](const std::string& address) { opened.push_back(address); };
    }

    // A static method of a game class, called as the VM dispatches it.
    JniVal CallStatic(const std::string& class_name, const std::string& method, JniArgs args = {},
                      const std::string& signature = "()V") {
        return Invoke(class_name, method, signature, true, jvm.FindClassHandle(class_name), args);
    }
    JniVal CallInstance(uint64_t receiver, const std::string& class_name, const std::string& method,
                        JniArgs args = {}, const std::string& signature = "()V") {
        return Invoke(class_name, method, signature, false, receiver, args);
    }
    JniVal Invoke(const std::string& class_name, const std::string& method, const std::string& signature,
                  bool is_static, uint64_t receiver, const JniArgs& args) {
        const uint64_t id = jvm.ResolveMethodId(jvm.FindClassHandle(class_name), method.c_str(), signature.c_str(),
                                                is_static, 0);
        EXPECT_NE(id, 0u) << class_name << "." << method;
        return jvm.InvokeMethod(receiver, id, args, JniCallMode::Direct);
    }
    std::string Text(JniVal value) { return jvm.GetStringUtf(value.Handle()); }
    JniVal Str(const std::string& text) { return JniVal::FromHandle(jvm.NewStringUtf(text)); }
};

}  // namespace tvn_test
