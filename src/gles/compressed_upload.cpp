#include "gles/compressed_upload.h"

#include <GLES3/gl3.h>

#include <cstdint>
#include <vector>

#include "gles/gl_state.h"
#include "gles/gles_bridge.h"
#include "gles/texture_decode.h"

namespace {

bool IsDxt(GLenum format) { return format >= texture_format::kDxt1Rgb && format <= texture_format::kDxt5; }

bool IsAlwaysDecoded(GLenum format) {
    using namespace texture_format;
    switch (format) {
        case kAtcRgb:
        case kAtcExplicitAlpha:
        case kAtcInterpolatedAlpha:
        case kEtc1:
        case kPvrtcRgb4:
        case kPvrtcRgb2:
        case kPvrtcRgba4:
        case kPvrtcRgba2: return true;
        default: return false;
    }
}

// The formats this bridge may decode; any other goes to the host as it is.
bool IsOurFormat(GLenum format) { return IsDxt(format) || IsAlwaysDecoded(format); }

GLuint BoundTexture(GLenum target) {
    GLint texture = 0;
    glGetIntegerv(target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_CUBE_MAP, &texture);
    return static_cast<GLuint>(texture);
}

// With a pixel-unpack buffer bound the data pointer is an offset into it, nothing to decode.
bool UnpackBufferBound(const GlCaps& caps) {
    if (!caps.pixel_buffer_objects) return false;
    GLint buffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer);
    return buffer != 0;
}

// Level 0 decides how a DXT texture is stored; its other levels follow, so all have one format.
bool DecodeDxtImage(GlesBridge& bridge, GLenum target, GLint level, GLsizei width, GLsizei height) {
    const GLuint texture = BoundTexture(target);
    const bool odd_level0 = level == 0 && (width % 4 != 0 || height % 4 != 0);
    if (!bridge.host_has_s3tc || odd_level0) {
        if (texture != 0) bridge.rgba_fallback_textures.insert(texture);
        return true;
    }
    if (level > 0) return bridge.rgba_fallback_textures.count(texture) != 0;
    if (texture != 0) bridge.rgba_fallback_textures.erase(texture);
    return false;
}

// Decodes and hands the RGBA pixels to upload under tight unpack rows; false when the data
// cannot be decoded (the caller then passes the guest's call through).
template <typename Upload>
bool UploadDecoded(const GlesBridge& bridge, GLenum target, GLenum format, GLsizei width, GLsizei height,
                   GLsizei image_size, const void* data, Upload upload) {
    const int max_side = target == GL_TEXTURE_2D ? bridge.max_texture_size : bridge.max_cube_map_texture_size;
    std::vector<uint8_t> rgba;
    if (!DecodeCompressedToRgba(format, width, height, static_cast<const uint8_t*>(data), image_size, max_side, rgba)) {
        return false;
    }
    PixelStoreGuard tight(PixelStoreGuard::Direction::Unpack, bridge.gl_caps);
    upload(rgba.data());
    return true;
}

}  // namespace

void GuestCompressedTexImage2D(GlesBridge& bridge, GLenum target, GLint level, GLenum internalformat, GLsizei width,
                               GLsizei height, GLint border, GLsizei image_size, const void* data) {
    const bool decode = IsOurFormat(internalformat) && !UnpackBufferBound(bridge.gl_caps) &&
                        (IsAlwaysDecoded(internalformat) || DecodeDxtImage(bridge, target, level, width, height));
    if (decode && UploadDecoded(bridge, target, internalformat, width, height, image_size, data, [&](const uint8_t* rgba) {
            glTexImage2D(target, level, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        })) {
        return;
    }
    glCompressedTexImage2D(target, level, internalformat, width, height, border, image_size, data);
}

// Sub-images follow the way the texture's level 0 was stored.
void GuestCompressedTexSubImage2D(GlesBridge& bridge, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                  GLsizei width, GLsizei height, GLenum format, GLsizei image_size, const void* data) {
    const bool decode = IsOurFormat(format) && !UnpackBufferBound(bridge.gl_caps) &&
                        (IsAlwaysDecoded(format) || !bridge.host_has_s3tc ||
                         bridge.rgba_fallback_textures.count(BoundTexture(target)) != 0);
    if (decode && UploadDecoded(bridge, target, format, width, height, image_size, data, [&](const uint8_t* rgba) {
            glTexSubImage2D(target, level, xoffset, yoffset, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        })) {
        return;
    }
    glCompressedTexSubImage2D(target, level, xoffset, yoffset, width, height, format, image_size, data);
}
