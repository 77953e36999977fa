// Reading the arguments of a guest Java call, selecting and running its implementation, and
// writing the result back to the guest registers.
#include <string>

#include "bionic/arg_reader.h"
#include "guest/guest_ptr.h"
#include "jvm/fake_jvm.h"

namespace {

bool IsFloating(char kind) { return kind == 'D' || kind == 'F'; }

// An integer-class argument narrowed by its kind; letters without a width keep all 64 bits.
int64_t Narrow(char kind, uint64_t raw) {
    switch (kind) {
        case 'Z': return (raw & 0xFF) != 0 ? 1 : 0;
        case 'B': return static_cast<int8_t>(raw);
        case 'C': return static_cast<uint16_t>(raw);
        case 'S': return static_cast<int16_t>(raw);
        case 'I': return static_cast<int32_t>(raw);
        default: return static_cast<int64_t>(raw);
    }
}

// Register and va_list forms: floating values arrive as doubles (variadic promotion).
JniArgs ReadWithArgReader(ArgReader& reader, const std::string& kinds) {
    JniArgs args;
    args.reserve(kinds.size());
    for (char kind : kinds) {
        if (IsFloating(kind)) {
            args.push_back(JniVal::FromDouble(reader.NextDouble()));
        } else {
            args.push_back(JniVal::FromInt(Narrow(kind, reader.NextInt())));
        }
    }
    return args;
}

JniVal ReadJvalue(char kind, uint64_t slot) {
    switch (kind) {
        case 'D': return JniVal::FromDouble(LoadGuestValue<double>(slot));
        case 'F': return JniVal::FromFloat(LoadGuestValue<float>(slot));
        case 'Z': return JniVal::FromInt(Narrow(kind, LoadGuestValue<uint8_t>(slot)));
        case 'B': return JniVal::FromInt(Narrow(kind, LoadGuestValue<uint8_t>(slot)));
        case 'C':
        case 'S': return JniVal::FromInt(Narrow(kind, LoadGuestValue<uint16_t>(slot)));
        case 'I': return JniVal::FromInt(Narrow(kind, LoadGuestValue<uint32_t>(slot)));
        default: return JniVal::FromInt(static_cast<int64_t>(LoadGuestValue<uint64_t>(slot)));
    }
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

int64_t FakeJvm::NarrowInteger(char kind, uint64_t raw) { return Narrow(kind, raw); }

JniArgs FakeJvm::ExtractArgsVariadic(CpuContext& ctx, const std::string& kinds, int first_register) {
    ArgReader reader(ctx, first_register);
    return ReadWithArgReader(reader, kinds);
}

// A null va_list reads one zero value per parameter.
JniArgs FakeJvm::ExtractArgsVaList(CpuContext&, const std::string& kinds, uint64_t va_list) {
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

// A virtual call on an instance whose class lies below the identifier's class runs the nearest
// implementation of the same key on the way up, when there is one.
JniMethodFn FakeJvm::SelectImplementationLocked(uint64_t receiver, uint64_t method_id, const MethodIdInfo& info,
                                                JniCallMode mode) {
    if (mode == JniCallMode::Direct || info.is_static) return info.impl;
    auto object = objects.find(receiver);
    if (object == objects.end()) return info.impl;
    const std::string& receiver_class =
        object->second->kind == JniObjectKind::Class ? std::string("java/lang/Class") : object->second->class_name;
    if (receiver_class == info.class_name) return info.impl;

    const std::string key = receiver_class + '\n' + std::to_string(method_id);
    auto cached = override_cache.find(key);
    if (cached == override_cache.end()) {
        const JniMethodFn* found = IsBelowLocked(receiver_class, info.class_name)
                                       ? FindMethodLocked(receiver_class, info.name, info.signature, false,
                                                          info.class_name)
                                       : nullptr;
        cached = override_cache.emplace(key, found ? *found : JniMethodFn()).first;
    }
    return cached->second ? cached->second : info.impl;
}

JniVal FakeJvm::InvokeMethod(uint64_t receiver, uint64_t method_id, const JniArgs& args, JniCallMode mode) {
    JniMethodFn impl;
    {
        std::lock_guard<std::mutex> lock(vm_mutex);
        auto it = method_ids.find(method_id);
        if (it != method_ids.end()) impl = SelectImplementationLocked(receiver, method_id, it->second, mode);
    }
    return impl ? impl(*this, receiver, args) : JniVal{};
}

void FakeJvm::DispatchMethodCall(CpuContext& ctx, uint64_t receiver, uint64_t method_id, const JniArgs& args,
                                 char kind, JniCallMode mode) {
    JniMethodFn impl;
    {
        std::lock_guard<std::mutex> lock(vm_mutex);
        auto it = method_ids.find(method_id);
        if (it != method_ids.end()) {
            impl = SelectImplementationLocked(receiver, method_id, it->second, mode);
            if (kind == '?') kind = it->second.return_type;
        }
    }
    const JniVal result = impl ? impl(*this, receiver, args) : JniVal{};
    WriteReturnValue(ctx, result, kind);
}
