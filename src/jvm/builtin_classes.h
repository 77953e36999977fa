#pragma once
// The standard Java and Android classes every VM starts with, one file per package, registered
// by FakeJvm::InitBuiltinClasses in the order below.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "jvm/jni_value.h"

class FakeJvm;

using JniMethodTable = std::unordered_map<std::string, JniMethodFn>;

// Registers a class without fields; an empty superclass means java/lang/Object.
uint64_t RegisterBuiltinClass(FakeJvm& jvm, const std::string& name, const std::string& super_name,
                              JniMethodTable methods, JniMethodTable static_methods = {}, JniFactoryFn factory = {});

// A new String object as a Java value.
JniVal NewStringValue(FakeJvm& jvm, const std::string& text);

void RegisterJavaLangClasses(FakeJvm& jvm);   // builtin_java_lang.cpp
void RegisterJavaNioClasses(FakeJvm& jvm);    // builtin_java_nio.cpp
void RegisterJavaUtilClasses(FakeJvm& jvm);   // builtin_java_util.cpp
void RegisterAndroidOsClasses(FakeJvm& jvm);  // builtin_android_os.cpp
