#pragma once
// One registration function per family of the game's classes. VarnholtRuntime::RegisterClasses
// calls them in the order of the class table; each registers its classes in that order.

#include "jvm/jni_value.h"

class VarnholtRuntime;

// MainActivity (then the activity object and its static field "instance"), AppProxy.
void RegisterActivityClasses(VarnholtRuntime& runtime);
// MainActivity's keyboard and text-field methods, added to its definition before it is registered.
void AddTextInputMethods(VarnholtRuntime& runtime, JniClassDef& main_activity);
// TextureInfo, Platform.
void RegisterPlatformClasses(VarnholtRuntime& runtime);
// Font, GlyphVector.
void RegisterFontClasses(VarnholtRuntime& runtime);
// DazIvivorIvede, the livery baker.
void RegisterLiveryBakerClass(VarnholtRuntime& runtime);
// ControllerManager, AudioStreamManager, Input.
void RegisterServiceClasses(VarnholtRuntime& runtime);
// MoviePlayer.
void RegisterMoviePlayerClass(VarnholtRuntime& runtime);
// TextField.
void RegisterTextFieldClass(VarnholtRuntime& runtime);
