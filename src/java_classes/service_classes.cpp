// Android services the desktop does not offer, answered as a phone without them would: a game
// controller is always connected, the user plays no music of their own and audio focus is
// granted, and there are no motion sensors.
#include <utility>

#include "java_classes/class_families.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"

void RegisterServiceClasses(VarnholtRuntime& runtime) {
    FakeJvm& jvm = runtime.jvm;
    const JniMethodFn yes = ConstantMethod(BoolAnswer(true));
    const JniMethodFn no = ConstantMethod(BoolAnswer(false));
    jvm.RegisterJniClass(MakeClassDef("com/varnholt/torvane/ControllerManager", {},
                                      {{"isControllerConnected", yes}}, {}));
    jvm.RegisterJniClass(MakeClassDef("com/varnholt/torvane/AudioStreamManager", {},
                                      {{"staticIsUserMusicPlaying", no}, {"staticRequestMusicFocus", no}},
                                      {{"isUserMusicPlaying", no}, {"requestAudioFocus", yes}, {"abandonAudioFocus", no}}));
    JniClassDef sensors = MakeClassDef("com/varnholt/torvane/Input", {},
                                       {{"isAccelerometerAvailable", no},
                                        {"isGyroscopeAvailable", no},
                                        {"enableAccelerometer", ConstantMethod(IntAnswer(0))},
                                        {"enableGyroscope", ConstantMethod(IntAnswer(0))}},
                                       {});
    sensors.methods = sensors.static_methods;  // callable on the class or on an instance
    jvm.RegisterJniClass(std::move(sensors));
}
