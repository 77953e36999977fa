// Members of the class table whose answers are not built yet: fonts and glyph vectors, text
// input and text fields, livery baking, controller, audio-focus, sensor and movie answers. They
// are registered under their names so that the table is complete and the game's look-ups find
// them; each call prints a "[JNI STUB CALL]" line while verbose logging is on and answers the
// zero value, as a method that no class defines would. Each family replaces its part here with
// its own registration function.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/font_classes.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "settings/verbose.h"

namespace {

JniMethodTable Unbuilt(const std::string& class_name, std::initializer_list<const char*> names) {
    JniMethodTable table;
    for (const char* name : names) {
        table[name] = [label = class_name + "." + name](FakeJvm&, uint64_t, const JniArgs&) {
            if (IsVerboseLogging()) std::fprintf(stderr, "[JNI STUB CALL] %s\n", label.c_str());
            return JniVal{};
        };
    }
    return table;
}


}  // namespace

void AddTextInputMethods(VarnholtRuntime&, JniClassDef& main_activity) {
    main_activity.methods.merge(Unbuilt(main_activity.name, {"showKeyboardInput", "hideKeyboardInput",
                                                             "isKeyboardInputShown", "showCheatInput",
                                                             "createTextField", "removeTextField"}));
}

void RegisterFontClasses(VarnholtRuntime& runtime) {
    runtime.jvm.RegisterJniClass(FontClassDef(runtime.vfs));
    runtime.jvm.RegisterJniClass(GlyphVectorClassDef());
}

void RegisterServiceClasses(VarnholtRuntime& runtime) {
    FakeJvm& jvm = runtime.jvm;
    const std::string livery = "com/varnholt/torvane/DazIvivorIvede";
    jvm.RegisterJniClass(MakeClassDef(livery, {}, Unbuilt(livery, {"compressTextureToETC1"}), {}));
    const std::string controllers = "com/varnholt/torvane/ControllerManager";
    jvm.RegisterJniClass(MakeClassDef(controllers, {}, Unbuilt(controllers, {"isControllerConnected"}), {}));
    const std::string audio = "com/varnholt/torvane/AudioStreamManager";
    jvm.RegisterJniClass(MakeClassDef(audio, {}, Unbuilt(audio, {"staticIsUserMusicPlaying", "staticRequestMusicFocus"}),
                                      Unbuilt(audio, {"isUserMusicPlaying", "requestAudioFocus", "abandonAudioFocus"})));
    const std::string input = "com/varnholt/torvane/Input";
    JniClassDef sensors = MakeClassDef(
        input, {},
        Unbuilt(input, {"isAccelerometerAvailable", "isGyroscopeAvailable", "enableAccelerometer", "enableGyroscope"}),
        {});
    sensors.methods = sensors.static_methods;  // callable on the class or on an instance
    jvm.RegisterJniClass(std::move(sensors));
    const std::string movie = "com/varnholt/torvane/MoviePlayer";
    jvm.RegisterJniClass(MakeClassDef(movie, {}, Unbuilt(movie, {"pause", "resume"}), Unbuilt(movie, {"play", "stop"})));
}

void RegisterTextFieldClass(VarnholtRuntime& runtime) {
    const std::string name = "com/varnholt/torvane/TextField";
    runtime.jvm.RegisterJniClass(MakeClassDef(name, {}, {},
                                              Unbuilt(name, {"show", "hide", "setText", "setHint", "setVisible",
                                                             "setEnabled", "setTextColor", "setBackgroundColor",
                                                             "setBounds"})));
}
