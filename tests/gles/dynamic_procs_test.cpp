// Procedures fetched through eglGetProcAddress: which the host really offers, one stub per name
// for the whole run, and the behaviour of the forwarders with adjustments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <string>
#include <thread>
#include <vector>

#include "gl_scene_harness.h"
#include "gles/dynamic_procs.h"
#include "settings/verbose.h"

namespace {

using tvn_test::GlSceneHarness;

TEST(IsProcOffered, CoreNamesByVersionExtensionNamesByList) {
    const std::string gl = "GL_OES_vertex_array_object GL_EXT_discard_framebuffer GL_EXT_instanced_arrays "
                           "GL_EXT_occlusion_query_boolean GL_OES_mapbuffer";
    const std::string egl = "EGL_KHR_image_base EGL_KHR_fence_sync";
    struct Row {
        const char* name;
        int gl_major;
        bool offered;
    };
    const Row rows[] = {
        {"glBindVertexArrayOES", 2, true},
        {"glBindVertexArray", 2, false},
        {"glBindVertexArray", 3, true},
        {"glDiscardFramebufferEXT", 2, true},
        {"glInvalidateFramebuffer", 2, false},
        {"glDrawArraysInstancedEXT", 2, true},      // GL_EXT_instanced_arrays has it too
        {"glVertexAttribDivisorEXT", 2, true},
        {"glVertexAttribDivisorANGLE", 3, false},   // extension absent, whatever the version
        {"glDrawArraysInstancedNV", 2, false},
        {"glMapBufferOES", 2, true},
        {"glMapBufferARB", 3, false},               // never
        {"glUnmapBufferARB", 3, false},
        {"glGenQueriesEXT", 2, true},
        {"glFenceSyncAPPLE", 3, false},
        {"glFramebufferTexture2DMultisampleIMG", 3, false},
        {"glRenderbufferStorageMultisampleAPPLE", 3, false},
        {"glBlitFramebufferANGLE", 3, false},
        {"glTexStorage2DEXT", 3, false},
        {"glTexStorage2D", 3, true},
        {"eglCreateSyncKHR", 2, true},
        {"glPushGroupMarkerEXT", 2, true},          // never reaches the host
        {"glDrawRangeElements", 3, false},          // not forwarded by the bridge
        {"glTotallyBogusName", 3, false},
        {"", 3, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsProcOffered(row.name, gl, egl, row.gl_major), row.offered) << row.name << " on " << row.gl_major;
    }
    EXPECT_FALSE(IsProcOffered("eglCreateSyncKHR", gl, "EGL_KHR_fence_sync_not", 3));
    EXPECT_FALSE(IsProcOffered("glBindVertexArrayOES", "GL_OES_vertex_array_object_x", egl, 3));
}

class FetchedProcs : public testing::Test {
protected:
    void SetUp() override { h.Boot(640, 360, 360); }

    uint64_t Fetch(const char* name) { return h.Call("proc_address", name); }

    const std::string& StubName(uint64_t address) {
        const CpuRuntime& cpu = h.guest.cpu;
        EXPECT_GE(address, cpu.svc_page);
        EXPECT_LT(address, cpu.svc_page + cpu.svc_page_size);
        return cpu.svc_table[(address - cpu.svc_page) / 8].name;
    }

    GlSceneHarness h;
};

TEST_F(FetchedProcs, StaticNamesAnswerTheirLoadTimeStub) {
    for (const char* name : {"glDrawArrays", "glGetError", "eglGetDisplay"}) {
        const uint64_t fetched = Fetch(name);
        EXPECT_NE(fetched, 0u) << name;
        EXPECT_EQ(fetched, h.Call("load_time_address", name)) << name;
    }
    EXPECT_TRUE(h.bridge.dynamic_procs.empty());
}

TEST_F(FetchedProcs, EachNewNameGetsOneStubOfItsOwn) {
    const uint32_t stubs_before = h.guest.cpu.next_svc;
    const uint64_t oes = Fetch("glBindVertexArrayOES");
    ASSERT_NE(oes, 0u);
    EXPECT_EQ(StubName(oes), "dyn:glBindVertexArrayOES");
    EXPECT_EQ(Fetch("glBindVertexArrayOES"), oes);
    EXPECT_EQ(h.guest.cpu.next_svc, stubs_before + 1);
    const uint64_t core = Fetch("glBindVertexArray");  // an ES 3.0 name on this ES 3.2 context
    ASSERT_NE(core, 0u);
    EXPECT_NE(core, oes);
    EXPECT_EQ(StubName(core), "dyn:glBindVertexArray");
    EXPECT_EQ(h.guest.cpu.next_svc, stubs_before + 2);
    EXPECT_EQ(h.bridge.dynamic_procs.at("glBindVertexArray"), core);
}

// The host's answer is non-null for every gl name; only names behind a listed extension or the
// context's version are offered, and every answer is remembered.
TEST_F(FetchedProcs, NamesTheHostDoesNotReallyOfferAnswerZero) {
    SetVerboseLogging(true);
    testing::internal::CaptureStderr();
    const uint32_t stubs_before = h.guest.cpu.next_svc;
    for (const char* name : {"glTotallyBogusName", "glFramebufferTexture2DMultisampleIMG", "glBlitFramebufferANGLE",
                             "glMapBufferARB", "eglBogusKHR"}) {
        EXPECT_EQ(Fetch(name), 0u) << name;
        ASSERT_EQ(h.bridge.dynamic_procs.count(name), 1u) << name;
        EXPECT_EQ(h.bridge.dynamic_procs.at(name), 0u) << name;
    }
    // Known to the host but not forwarded: one verbose line, and none the second time.
    EXPECT_EQ(Fetch("glDrawRangeElements"), 0u);
    EXPECT_EQ(Fetch("glDrawRangeElements"), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    SetVerboseLogging(false);
    EXPECT_EQ(err, "[GLES] Unwrapped eglGetProcAddress('glDrawRangeElements') -> returning NULL\n");
    EXPECT_EQ(h.guest.cpu.next_svc, stubs_before);

    const size_t remembered = h.bridge.dynamic_procs.size();
    EXPECT_EQ(h.Call("proc_address", nullptr), 0u);
    EXPECT_EQ(Fetch(""), 0u);
    EXPECT_EQ(h.bridge.dynamic_procs.size(), remembered);
}

TEST_F(FetchedProcs, ConcurrentRequestsForOneNewNameShareOneStub) {
    const uint32_t stubs_before = h.guest.cpu.next_svc;
    std::vector<uint64_t> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] { answers[i] = h.bridge.WrapDynamicProc("glGenVertexArraysOES"); });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_NE(answers[0], 0u);
    for (uint64_t answer : answers) EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(h.guest.cpu.next_svc, stubs_before + 1);
}

// While the scale framebuffer stands in for framebuffer 0 the default-framebuffer names are
// translated in a copy; the guest's array stays as it was.
TEST_F(FetchedProcs, DiscardOfTheDefaultFramebuffer) {
    GLenum attachments[9] = {GL_COLOR_EXT, GL_DEPTH_EXT};
    EXPECT_EQ(h.Call("discard_default", attachments, 2), 0u);
    EXPECT_EQ(attachments[0], static_cast<GLenum>(GL_COLOR_EXT));
    EXPECT_EQ(attachments[1], static_cast<GLenum>(GL_DEPTH_EXT));
    // Nine names are more than any framebuffer has: passed on unchanged, and the host refuses
    // the default-framebuffer names on the scale framebuffer.
    for (GLenum& a : attachments) a = GL_COLOR_EXT;
    EXPECT_EQ(h.Call("discard_default", attachments, 9), static_cast<uint64_t>(GL_INVALID_ENUM));
}

TEST_F(FetchedProcs, InstancedDrawsCountOnce) {
    const uint64_t draw = Fetch("glDrawElementsInstanced");
    ASSERT_NE(draw, 0u);
    const GLushort indices[3] = {0, 1, 2};
    h.bridge.draw_calls = 0;
    for (int i = 0; i < 2; ++i) {
        h.Call("raw_call", draw,
               std::array<uint64_t, 8>{GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, reinterpret_cast<uint64_t>(indices), 5}.data(),
               std::array<float, 4>{}.data());
    }
    EXPECT_EQ(h.bridge.draw_calls, 2u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Markers do nothing: not even the arguments are looked at (a bogus text pointer is harmless).
TEST_F(FetchedProcs, GroupMarkersNeverReachTheHost) {
    for (const char* name : {"glPushGroupMarkerEXT", "glInsertEventMarkerEXT", "glPopGroupMarkerEXT"}) {
        const uint64_t marker = Fetch(name);
        ASSERT_NE(marker, 0u) << name;
        EXPECT_EQ(h.Call("raw_call", marker, std::array<uint64_t, 8>{5, 0x10}.data(), std::array<float, 4>{}.data()), 5u);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FetchedProcs, EglFenceOnDisplayZeroUsesTheBridgesDisplay) {
    EXPECT_EQ(h.Call("egl_fence_on_display_zero"), static_cast<uint64_t>(EGL_CONDITION_SATISFIED_KHR));
}

}  // namespace
