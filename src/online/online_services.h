#pragma once
// The game's online software kits, answered natively: the publisher kit's two host functions, the
// Java and Android classes those kits use, the framework's classes and its HTTP requests.

class ElfLoader;
class FakeJvm;
class VarnholtRuntime;
struct PcConfig;

// Main thread, once: after VarnholtRuntime::RegisterClasses and before the game's libraries are
// relocated, so that the game's imports of the kit functions bind to the host. The online switch,
// the TV switch and the device identifier are taken now and kept for the run. The Java VM and the
// runtime must outlive every later call; the loader and the settings are used only during the call.
void RegisterOfflineStubs(ElfLoader& loader, FakeJvm& jvm, VarnholtRuntime& runtime, const PcConfig& config);
