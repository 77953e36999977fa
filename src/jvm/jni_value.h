#pragma once
// The two value types that cross between the emulated Java VM and the code implementing Java
// classes: `JniVal`, the value of every Java expression, field and argument, and `JniClassDef`,
// one class with its method implementations and its native-data factory.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class FakeJvm;

// The zero value stands for 0, false and null. A double also fills `f` (converted) and a float
// also fills `d` (widened).
struct JniVal {
    int64_t l = 0;
    double d = 0.0;
    float f = 0.0f;

    static JniVal FromInt(int64_t v) { return {v, 0.0, 0.0f}; }
    static JniVal FromHandle(uint64_t handle) { return {static_cast<int64_t>(handle), 0.0, 0.0f}; }
    static JniVal FromDouble(double v) { return {0, v, static_cast<float>(v)}; }
    static JniVal FromFloat(float v) { return {0, static_cast<double>(v), v}; }
    uint64_t Handle() const { return static_cast<uint64_t>(l); }
};

// The arguments of a Java call in declaration order. Indexing reads a copy, the zero value past
// the end, so an implementation never reads beyond what its caller passed; the sequence is built
// with push_back or its constructors, never through indexing.
class JniArgs : public std::vector<JniVal> {
public:
    using std::vector<JniVal>::vector;
    JniArgs() = default;
    JniArgs(std::vector<JniVal> values) : std::vector<JniVal>(std::move(values)) {}

    // A const copy, so that assigning to an element by mistake does not compile.
    const JniVal operator[](size_t i) const { return i < size() ? data()[i] : JniVal{}; }
};

// A Java method: the VM, the receiver handle (the class handle for a static method) and the
// arguments; the result is ignored for a void method. Failures are reported by making a Java
// exception pending (FakeJvm::ThrowException).
using JniMethodFn = std::function<JniVal(FakeJvm& jvm, uint64_t receiver, const JniArgs& args)>;

// Makes the native data of a new instance. Runs while the VM's lock is held: it must not call
// the VM.
using JniFactoryFn = std::function<std::any()>;

// One class. Method keys are a plain name ("getMessage") or name, colon and signature
// ("<init>:(I)V"); resolution prefers the key with the signature.
struct JniClassDef {
    std::string name;        // slash-separated; normalised on registration
    std::string super_name;  // empty only for java/lang/Object (registration fills it in)
    std::unordered_map<std::string, JniMethodFn> methods;
    std::unordered_map<std::string, JniMethodFn> static_methods;
    std::unordered_map<std::string, JniVal> static_fields;
    std::unordered_map<std::string, JniVal> instance_fields;  // defaults copied into each new instance
    JniFactoryFn factory;                                      // may be empty
};
