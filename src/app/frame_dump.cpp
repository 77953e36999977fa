/*
 * Saves the current frame as a PNG: it reads RGBA pixels through the GL bridge, writes the file
 * and logs frame, time, size, draw calls and the result.
 */
#include <cstdio>
#include <vector>

#include "app/png_writer.h"
#include "app/shell_state.h"
#include "gles/gles_bridge.h"

void DumpFramePng(ShellRun& run, const std::string& path) {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    // A failed read prints nothing.
    if (!run.gles->ReadPixelsRgba(pixels, width, height, run.cl->dump_backbuffer)) return;
    const bool ok = WritePngFile(path, pixels, width, height);
    std::printf("[TVN] Dumped frame %d @%.1fs (%dx%d, drawCalls=%llu) -> %s (%s)\n", run.frame, run.t, width, height,
                static_cast<unsigned long long>(run.gles->draw_calls), path.c_str(), ok ? "OK" : "FAILED");
}
