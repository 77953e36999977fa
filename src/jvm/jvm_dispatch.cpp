// Reading the arguments of a guest Java call, selecting and running its implementation, and
// writing the result back to the guest registers.
#include <string>

#include "bionic/arg_reader.h"
#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"

namespace {

bool IsFloating(char kind) { return kind == 'D' || kind == 'F'; }

// Register and va_list forms: floating values arrive as doubles (variadic promotion).
JniArgs ReadWithArgReader(ArgReader& reader, const std::string& kinds) {
    JniArgs args;
    args.reserve(kinds.size());
    for (char kind : kinds) {
        if (IsFloating(kind)) {
            args.push_back(JniVal::FromDouble(reader.NextDouble()));
        } else {
            args.push_back(JniVal::FromInt(FakeJvm::NarrowInteger(kind, reader.NextInt())));
        }
    }
    return args;
}

JniVal ReadJvalue(char kind, uint64_t slot) {
    switch (kind) {
        case 'D': return JniVal::FromDouble(LoadGuestValue<double>(slot));
        case 'F': return JniVal::FromFloat(LoadGuestValue<float>(slot));
        case 'Z': return JniVal::FromInt(FakeJvm::NarrowInteger(kind, LoadGuestValue<uint8_t>(slot)));
        case 'B': return JniVal::FromInt(FakeJvm::NarrowInteger(kind, LoadGuestValue<uint8_t>(slot)));
        case 'C':
        case 'S': return JniVal::FromInt(FakeJvm::NarrowInteger(kind, LoadGuestValue<uint16_t>(slot)));
        case 'I': return JniVal::FromInt(FakeJvm::NarrowInteger(kind, LoadGuestValue<uint32_t>(slot)));
        default: return JniVal::FromInt(static_cast<int64_t>(LoadGuestValue<uint64_t>(slot)));
    }
}

JniArgs ReadArgs(CpuContext& ctx, const std::string& kinds, JniArgForm form, int reg) {
    switch (form) {
        case JniArgForm::Variadic: return FakeJvm::ExtractArgsVariadic(ctx, kinds, reg);
        case JniArgForm::VaList: return FakeJvm::ExtractArgsVaList(kinds, ctx.GetX(reg));
        case JniArgForm::Array: break;
    }
    return FakeJvm::ExtractArgsArray(kinds, ctx.GetX(reg));
}

}  // namespace

std::string FakeJvm::ParseParamTypes(const std::string& signature) {
    std::string kinds;
    const size_t open = signature.find('(');
    if (open == std::string::npos) return kinds;
    const size_t n = signature.size();
    size_t i = open + 1;
    // Continues after the ';' that ends a class name at or after `from`; the end when none.
    auto skip_class_name = [&](size_t from) {
        const size_t semi = signature.find(';', from);
        return semi == std::string::npos ? n : semi + 1;
    };
    while (i < n && signature[i] != ')') {
        const char c = signature[i];
        if (c == '[') {
            kinds += 'L';
            while (i < n && signature[i] == '[') ++i;
            if (i >= n) break;
            i = signature[i] == 'L' ? skip_class_name(i) : i + 1;
        } else if (c == 'L') {
            kinds += 'L';
            i = skip_class_name(i);
        } else {
            kinds += c;
            ++i;
        }
    }
    return kinds;
}

char FakeJvm::ParseReturnType(const std::string& signature) {
    const size_t close = signature.find(')');
    if (close == std::string::npos || close + 1 >= signature.size()) return 'V';
    const char c = signature[close + 1];
    return c == '[' ? 'L' : c;
}

// Letters without a width keep all 64 bits.
int64_t FakeJvm::NarrowInteger(char kind, uint64_t raw) {
    switch (kind) {
        case 'Z': return (raw & 0xFF) != 0 ? 1 : 0;
        case 'B': return static_cast<int8_t>(raw);
        case 'C': return static_cast<uint16_t>(raw);
        case 'S': return static_cast<int16_t>(raw);
        case 'I': return static_cast<int32_t>(raw);
        default: return static_cast<int64_t>(raw);
    }
}

JniArgs FakeJvm::ExtractArgsVariadic(CpuContext& ctx, const std::string& kinds, int first_register) {
    ArgReader reader(ctx, first_register);
    return ReadWithArgReader(reader, kinds);
}

// A null va_list reads one zero value per parameter.
JniArgs FakeJvm::ExtractArgsVaList(const std::string& kinds, uint64_t va_list) {
    ArgReader reader(va_list);
    return ReadWithArgReader(reader, kinds);
}

// One 8-byte jvalue per parameter; a null array reads one zero value per parameter.
JniArgs FakeJvm::ExtractArgsArray(const std::string& kinds, uint64_t array) {
    if (array == 0) return JniArgs(kinds.size());
    JniArgs args;
    args.reserve(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) args.push_back(ReadJvalue(kinds[i], array + 8 * i));
    return args;
}

void FakeJvm::WriteReturnValue(CpuContext& ctx, JniVal value, char kind) {
    switch (kind) {
        case 'Z': ctx.SetW(0, value.l != 0 ? 1 : 0); break;
        case 'B': ctx.SetW(0, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value.l)))); break;
        case 'C': ctx.SetW(0, static_cast<uint16_t>(value.l)); break;
        case 'S': ctx.SetW(0, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value.l)))); break;
        case 'I': ctx.SetW(0, static_cast<uint32_t>(value.l)); break;
        case 'F': ctx.SetS(0, value.f); break;
        case 'D': ctx.SetD(0, value.d); break;
        case 'V': break;
        default: ctx.SetX(0, static_cast<uint64_t>(value.l)); break;
    }
}

// A virtual call looks the receiver's class up first: identifiers are often resolved on an
// interface or a base (java/util/List, Map, Iterator) whose implementation expects other native
// data than the receiver's. The walk up from the receiver's class stops at the identifier's
// class, whose implementation is the one the identifier is bound to.
JniMethodFn FakeJvm::FindOverrideLocked(uint64_t receiver, uint64_t method_id, const MethodIdInfo& info) {
    auto object = objects.find(receiver);
    if (object == objects.end()) return {};
    const std::string& receiver_class = object->second->InstanceClassName();
    if (receiver_class == info.class_name) return {};

    auto& by_class = override_cache[method_id];
    auto cached = by_class.find(receiver_class);
    if (cached == by_class.end()) {
        const JniMethodFn* found =
            FindMethodLocked(receiver_class, info.name, info.signature, false, info.class_name);
        cached = by_class.emplace(receiver_class, found ? *found : JniMethodFn()).first;
    }
    return cached->second;
}

JniCallTarget FakeJvm::SelectCallTarget(uint64_t receiver, uint64_t method_id, JniCallMode mode) {
    JniCallTarget target;
    std::lock_guard lock(vm_mutex);
    auto it = method_ids.find(method_id);
    if (it == method_ids.end()) return target;
    target.method = &it->second;
    target.first_new_handle = next_handle;
    if (mode == JniCallMode::Virtual && !it->second.is_static) {
        target.impl = FindOverrideLocked(receiver, method_id, it->second);
    }
    if (!target.impl) target.impl = it->second.impl;
    return target;
}

JniVal FakeJvm::InvokeMethod(uint64_t receiver, uint64_t method_id, const JniArgs& args, JniCallMode mode) {
    const JniCallTarget target = SelectCallTarget(receiver, method_id, mode);
    return target.impl ? target.impl(*this, receiver, args) : JniVal{};
}

void FakeJvm::DispatchMethodCall(CpuContext& ctx, uint64_t receiver, uint64_t method_id, JniArgForm form, int reg,
                                 char kind, JniCallMode mode) {
    const JniCallTarget target = SelectCallTarget(receiver, method_id, mode);
    JniVal result;
    JniThreadState& thread = ThreadState();
    thread.last_local_ref = 0;
    if (target.method) result = target.impl(*this, receiver, ReadArgs(ctx, target.method->param_types, form, reg));
    // An object the call neither made nor gave a reference (the receiver, a field's or a
    // collection's object) reaches the guest as a new local reference, so that the guest's
    // DeleteLocalRef leaves the holder's.
    const uint64_t object = result.Handle();
    if (kind == 'L' && object != 0 && object < target.first_new_handle && thread.last_local_ref != object) {
        NewFrameLocalRef(object);
    }
    WriteReturnValue(ctx, result, kind);
}
