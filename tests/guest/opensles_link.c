// The OpenSL ES library as a linker sees it: the names a library linked with it imports, with
// their kinds (functions, 8-byte interface-id variables). Fixtures link against it and are never
// loaded with it: the host stands in for the library at run time.
#include <guest_opensles.h>

SLresult slCreateEngine(SLObjectItf* engine, SLuint32 option_count, const void* options, SLuint32 interface_count,
                        const SLInterfaceID* ids, const SLboolean* required) {
    return SL_RESULT_FEATURE_UNSUPPORTED;
}
SLresult slQueryNumSupportedEngineInterfaces(SLuint32* count) { return SL_RESULT_FEATURE_UNSUPPORTED; }
const SLInterfaceID SL_IID_ENGINE;
const SLInterfaceID SL_IID_PLAY;
const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE;
const SLInterfaceID SL_IID_ANDROIDCONFIGURATION;
const SLInterfaceID SL_IID_RECORD;
const SLInterfaceID SL_IID_BUFFERQUEUE;
const SLInterfaceID SL_IID_VOLUME;
