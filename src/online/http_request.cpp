// The framework's HttpRequest class: init, headers, post and close, the transfer handed to the
// worker, and the delivery of its result to the game's natives on the render thread.
#include "online/http_request.h"

#include <algorithm>
#include <any>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "guest/elf_loader.h"
#include "java_classes/class_helpers.h"
#include "java_classes/varnholt_runtime.h"
#include "jvm/fake_jvm.h"
#include "online/http_worker.h"
#include "online/online_families.h"
#include "online/online_text.h"
#include "settings/verbose.h"

namespace {

using StatePtr = std::shared_ptr<CirraneHttpReqState>;
using ResultPtr = std::shared_ptr<const CirraneHttpResult>;

// Used when init passes a chunk size below 1.
constexpr int32_t kDefaultChunk = 65536;
// 30 seconds; used for timeouts below one second and for objects without a state.
constexpr int32_t kDefaultTimeoutMs = 30000;
// The body is never delivered in pieces smaller than this, whatever chunk size init gave.
constexpr size_t kMinPiece = 4096;

// The game's natives that receive a request's results; 0 for one the game does not export.
struct HttpExports {
    uint64_t error = 0;
    uint64_t header = 0;
    uint64_t data = 0;
    uint64_t complete = 0;
};

// Looked up on every post; an export the game lacks gives 0, and that callback is skipped.
HttpExports FindExports(ElfLoader& loader) {
    const std::string prefix = "Java_com_brackenfold_cirraneapi_HttpRequest_";
    return {loader.FindExport(prefix + "errorCallback"), loader.FindExport(prefix + "headerCallback"),
            loader.FindExport(prefix + "dataCallback"), loader.FindExport(prefix + "completeCallback")};
}

// The receiver's state; an object without one gets the defaults. None without an object.
StatePtr GetHttpReqState(FakeJvm& jvm, uint64_t receiver) {
    // Whatever slot WithNativeData provides, an empty pointer is replaced by a new state, so every
    // existing object yields one. The state is shared, so callers keep it after the object's lock
    // is released.
    auto object = jvm.GetJniObject(receiver);
    if (!object) return nullptr;
    StatePtr state;
    object->WithNativeData<StatePtr>(
        [&state](StatePtr& held) {
            if (!held) held = std::make_shared<CirraneHttpReqState>();
            state = held;
        },
        /*create=*/true);
    return state;
}

// A method reading the state's fields under its lock; `missing` without an object.
template <typename Read>
JniMethodFn FieldGetter(JniVal missing, Read read) {
    // The state's mutex is held while read runs, so a getter never sees half of an init.
    return [missing, read](FakeJvm& jvm, uint64_t self, const JniArgs&) {
        StatePtr state = GetHttpReqState(jvm, self);
        if (!state) return missing;
        std::lock_guard<std::mutex> lock(state->mutex);
        return read(state->fields);
    };
}

// Seconds to milliseconds, saturating; anything below one second gives the default.
int32_t TimeoutMs(int32_t seconds) {
    // Example: 45 gives 45000; 3,000,000 seconds gives 3e9, clamped to 2147483647; 0 or a negative
    // value gives 30000.
    if (seconds < 1) return kDefaultTimeoutMs;
    return static_cast<int32_t>(std::min<int64_t>(int64_t{seconds} * 1000, INT32_MAX));
}

// A copy of the bytes; empty for a null handle or any object that is not a byte array.
std::vector<uint8_t> ByteArrayContents(FakeJvm& jvm, uint64_t array) {
    auto object = jvm.GetJniObject(array);
    if (!object || object->kind != JniObjectKind::ByteArray) return {};
    return object->WithData([](const std::vector<uint8_t>& bytes) { return bytes; });
}

// Arguments by position; a missing one keeps the default.
HttpRequestFields FieldsFromInit(FakeJvm& jvm, const JniArgs& args) {
    // Positions: 0 user agent, 1 method, 2 address, 3 body, 4 chunk size, 5 native handle, 6 error
    // on status, 7 server time, 8 SSL check, 9 form content type, 10 timeout in seconds. Flags are
    // true for any nonzero value.
    HttpRequestFields f;
    const size_t n = args.size();
    if (n > 0) f.user_agent = ArgText(jvm, args, 0);
    if (n > 1) f.method = ArgText(jvm, args, 1);
    if (n > 2) f.url = ArgText(jvm, args, 2);
    if (n > 3) f.body = ByteArrayContents(jvm, args[3].Handle());
    if (n > 4) f.chunk_size = ArgInt(args, 4) < 1 ? kDefaultChunk : ArgInt(args, 4);
    if (n > 5) f.native_handle = args[5].Handle();
    if (n > 6) f.error_on_http_status = args[6].l != 0;
    if (n > 7) f.server_time = args[7].d;
    if (n > 8) f.ssl_check = args[8].l != 0;
    if (n > 9) f.add_form_content_type = args[9].l != 0;
    if (n > 10) f.timeout_ms = TimeoutMs(ArgInt(args, 10));
    return f;
}

JniMethodFn InitMethod(bool online) {
    // Each init replaces all fields, moves the generation on so deliveries from earlier posts see
    // they are stale, and clears sent and closed so the object may post again.
    return [online](FakeJvm& jvm, uint64_t self, const JniArgs& args) {
        StatePtr state = GetHttpReqState(jvm, self);
        if (!state) return JniVal{};
        HttpRequestFields fields = FieldsFromInit(jvm, args);
        if (IsVerboseLogging()) {
            std::printf("[%s] HttpRequest.init %s %s (body=%zuB)\n", online ? "ONLINE" : "OFFLINE",
                        EscapeLogText(fields.method).c_str(), RedactAddressForLog(fields.url).c_str(),
                        fields.body.size());
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->fields = std::move(fields);
        state->generation.fetch_add(1, std::memory_order_acq_rel);
        state->sent.store(false, std::memory_order_release);
        state->closed.store(false, std::memory_order_release);
        return JniVal{};
    };
}

bool CarriesLineBreak(const std::string& text) {
    // The length-3 constructor keeps the NUL; a plain literal would end at it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A pair that could end its header line early is refused: it would add headers of its own.
JniVal AddHeader(FakeJvm& jvm, uint64_t self, const JniArgs& args) {
    // Needs two arguments; headers are appended, so a repeated name is sent more than once.
    StatePtr state = GetHttpReqState(jvm, self);
    if (!state || args.size() < 2) return {};
    std::string name = ArgText(jvm, args, 0);
    std::string value = ArgText(jvm, args, 1);
    if (CarriesLineBreak(name) || CarriesLineBreak(value)) return {};
    std::lock_guard<std::mutex> lock(state->mutex);
    state->fields.headers.emplace_back(std::move(name), std::move(value));
    return {};
}

JniVal Close(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    // A closed object refuses post until the next init clears the flag.
    if (StatePtr state = GetHttpReqState(jvm, self)) state->closed.store(true, std::memory_order_release);
    return {};
}

JniVal IsClosed(FakeJvm& jvm, uint64_t self, const JniArgs&) {
    StatePtr state = GetHttpReqState(jvm, self);
    // An object without a state counts as closed.
    return BoolAnswer(!state || state->closed.load(std::memory_order_acquire));
}

// ---- Delivery on the render thread ----

uint64_t IntArgument(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// Calls one of the game's natives inside a local frame, so that what `make` creates for the call
// (a map, a byte array) is released once the native returns.
template <typename Make>
void CallWithObject(FakeJvm& jvm, uint64_t native, uint64_t receiver, uint64_t handle, Make make) {
    // The frame is opened before make runs, so what it creates is listed there; popping with 0
    // carries nothing out.
    jvm.PushLocalFrame();
    const auto [first, second] = make();
    jvm.CallGameNative(native, {receiver, handle, first, second});
    jvm.PopLocalFrame(0);
}

struct Delivery {
    FakeJvm& jvm;
    uint64_t receiver;
    StatePtr state;
    HttpPost post;
    HttpExports exports;

    // The generation taken at post time; a later init makes it stale and stops any remaining
    // callbacks.
    bool Current() const { return state->IsCurrent(post.generation); }
    void Call(uint64_t native, int32_t value) const {
        // The value is sign-extended, so -1 passes as all bits set.
        if (native != 0) jvm.CallGameNative(native, {receiver, post.request.native_handle, IntArgument(value)});
    }

    // Order: error on failure, else headers, then error if status counts, else data pieces, then
    // complete. Current is checked again between steps, since a native may call init meanwhile.
    // Example: chunk 1000 rises to 4096, and a 10000-byte body goes as 4096, 4096 and 1808.
    void operator()(const CirraneHttpResult& result) const {
        if (!Current()) return;
        if (!result.ok) return Call(exports.error, -1);
        const uint64_t handle = post.request.native_handle;
        if (exports.header != 0) {
            CallWithObject(jvm, exports.header, receiver, handle, [&] {
                auto headers = std::make_shared<const JavaHeaderMapState>(result.headers);
                return std::pair{IntArgument(result.content_length), NewHeaderMapObject(jvm, std::move(headers))};
            });
        }
        if (!Current()) return;
        // With error_on_http_status, a status of 400 or more goes to the error callback in place
        // of data and complete.
        if (post.request.error_on_http_status && result.status >= 400) return Call(exports.error, result.status);
        if (exports.data != 0) {
            const size_t piece = std::max<size_t>(static_cast<size_t>(post.request.chunk_size), kMinPiece);
            for (size_t offset = 0; offset < result.body.size(); offset += piece) {
                if (!Current()) return;
                const size_t length = std::min(piece, result.body.size() - offset);
                CallWithObject(jvm, exports.data, receiver, handle, [&] {
                    return std::pair{jvm.NewByteArray(result.body.data() + offset, length),
                                     IntArgument(static_cast<int32_t>(length))};
                });
            }
        }
        if (Current()) Call(exports.complete, result.status);
    }
};

// Every accepted post ends in exactly one of these on the render thread, which lets the request
// object go once its results are delivered.
GlCallback DeliverHttpResult(Delivery delivery, ResultPtr result) {
    // The VM hold taken in post is dropped only after delivery has run, so the object stays
    // through every callback.
    return [delivery = std::move(delivery), result = std::move(result)] {
        delivery(*result);
        delivery.jvm.DropVmHold(delivery.receiver);
    };
}

JniMethodFn PostMethod(const OnlineContext& context) {
    // One worker per registered post method, shared by all of its requests.
    auto worker = std::make_shared<HttpWorker>(context.runtime);
    return [online = context.online, &runtime = context.runtime, worker,
            certificates = context.extra_certificates](FakeJvm& jvm, uint64_t self, const JniArgs&) {
        StatePtr state = GetHttpReqState(jvm, self);
        if (!state) return JniVal{};
        HttpPost post;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Refused without a native handle, when closed, or when already sent; the exchange
            // marks it sent, so a second post before the next init is refused.
            if (state->fields.native_handle == 0 || state->closed.load(std::memory_order_acquire) ||
                state->sent.exchange(true, std::memory_order_acq_rel)) {
                return JniVal{};
            }
            post = {state->fields, state->generation.load(std::memory_order_acquire), certificates};
        }
        Delivery delivery{jvm, self, state, std::move(post), FindExports(runtime.loader)};
        // Offline with no error callback there is nothing to deliver, so no hold is taken.
        if (!online && delivery.exports.error == 0) return JniVal{};
        // The object outlives its transfer and its callbacks: held until its delivery has run.
        jvm.AddVmHold(self);
        if (!online) {
            // Offline, a default result is delivered on the render thread without any transfer.
            runtime.PostGlCallback(DeliverHttpResult(std::move(delivery), std::make_shared<CirraneHttpResult>()));
            return JniVal{};
        }
        // Runs on the worker: the transfer gets the stopping flag, and the delivery callback is
        // returned as the job's result.
        auto job = [delivery](const std::atomic<bool>& stopping) mutable {
            auto result =
                std::make_shared<CirraneHttpResult>(RunHttpTransfer(delivery.post, *delivery.state, stopping));
            return DeliverHttpResult(std::move(delivery), std::move(result));
        };
        // If the worker refuses the job, a default result is delivered at once, so the hold is
        // still dropped.
        if (!worker->Submit(job)) {
            runtime.PostGlCallback(DeliverHttpResult(std::move(delivery), std::make_shared<CirraneHttpResult>()));
        }
        return JniVal{};
    };
}

}  // namespace

void RegisterHttpRequestClass(OnlineContext& context) {
    JniMethodTable t;
    t["init"] = InitMethod(context.online);
    t["addHeader"] = AddHeader;
    t["post"] = PostMethod(context);
    t["close"] = Close;
    // shutdown shares close's behaviour.
    t["shutdown"] = t["close"];
    t["isClosed"] = IsClosed;
    t["getSSLCheck"] =
        FieldGetter(BoolAnswer(false), [](const HttpRequestFields& f) { return BoolAnswer(f.ssl_check); });
    t["setClosedBySSLCheck"] = ConstantMethod(JniVal{});
    t["getServerTime"] =
        FieldGetter(JniVal{}, [](const HttpRequestFields& f) { return JniVal::FromDouble(f.server_time); });
    t["getTimeoutMilliseconds"] = FieldGetter(IntAnswer(kDefaultTimeoutMs),
                                              [](const HttpRequestFields& f) { return IntAnswer(f.timeout_ms); });
    JniClassDef def = MakeClassDef("com/brackenfold/cirraneapi/HttpRequest", "", {}, std::move(t));
    // Each new HttpRequest instance gets its own state from NewObjectInstance through this
    // factory; it runs with vm_mutex held, so it must not call into the VM.
    def.factory = [] { return std::any(std::make_shared<CirraneHttpReqState>()); };
    context.jvm.RegisterJniClass(std::move(def));
}
