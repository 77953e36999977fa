/*
 * Turns the host context's version and extension strings into GlCaps, and saves and neutralises
 * one direction's pixel-store settings. ReadCurrentGlCaps passes glGetString text to ReadGlCaps,
 * which uses ParseGlesVersion and the exact-word matching of HasGlExtension. PixelStoreGuard takes
 * those caps to decide which settings the context has, so the caps must come from the context
 * current on the guard's thread. The destructor undoes the constructor's steps in reverse.
 */
#include "gles/gl_state.h"

#include <GLES3/gl3.h>

#include <cctype>
#include <initializer_list>

namespace {

constexpr GLenum kPackReverseRowOrder = 0x93A4;  // GL_PACK_REVERSE_ROW_ORDER_ANGLE

bool HasAny(std::string_view list, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (HasGlExtension(list, name)) return true;
    }
    return false;
}

}  // namespace

// A hit counts only when bounded on both sides by the list's edge or by whitespace. In
// "GL_EXT_foo_bar GL_EXT_foo", the search for "GL_EXT_foo" skips the hit at 0 because '_' follows
// it, resumes at 10, and accepts the hit at 15, which ends the list.
bool HasGlExtension(std::string_view list, std::string_view name) {
    // An empty name is never reported as listed.
    if (name.empty()) return false;
    size_t pos = 0;
    while ((pos = list.find(name, pos)) != std::string_view::npos) {
        const size_t end = pos + name.size();
        const bool starts = pos == 0 || std::isspace(static_cast<unsigned char>(list[pos - 1]));
        const bool ends = end == list.size() || std::isspace(static_cast<unsigned char>(list[end]));
        if (starts && ends) return true;
        pos = end;
    }
    return false;
}

// Only single digits are read, and the prefix may sit anywhere in the string. "OpenGL ES 3.2 Mesa"
// gives {3, 2}, while "OpenGL ES 3" or "OpenGL ES 3.x" gives {3, 0}.
GlesVersion ParseGlesVersion(std::string_view version) {
    constexpr std::string_view kPrefix = "OpenGL ES ";
    auto digit_at = [&](size_t at) { return at < version.size() && std::isdigit(static_cast<unsigned char>(version[at])); };
    const size_t pos = version.find(kPrefix);
    // With no prefix, or no digit right after it, the answer is the default {2, 0}.
    if (pos == std::string_view::npos) return {};
    const size_t major = pos + kPrefix.size();
    if (!digit_at(major)) return {};
    GlesVersion parsed{version[major] - '0', 0};
    if (major + 1 < version.size() && version[major + 1] == '.' && digit_at(major + 2)) {
        parsed.minor = version[major + 2] - '0';
    }
    return parsed;
}

GlCaps ReadGlCaps(std::string_view version, std::string_view extensions) {
    GlCaps caps;
    const GlesVersion parsed = ParseGlesVersion(version);
    caps.major = parsed.major;
    caps.minor = parsed.minor;
    const bool es3 = caps.major >= 3;
    // ES 3 has these in core; on ES 2 each one needs its extension.
    caps.pack_subimage = es3 || HasGlExtension(extensions, "GL_NV_pack_subimage");
    caps.unpack_subimage = es3 || HasGlExtension(extensions, "GL_EXT_unpack_subimage");
    caps.pixel_buffer_objects = es3 || HasGlExtension(extensions, "GL_NV_pixel_buffer_object");
    // Reverse row order comes only from the ANGLE extension, on any version.
    caps.pack_reverse_row_order = HasGlExtension(extensions, "GL_ANGLE_pack_reverse_row_order");
    caps.vertex_array_objects = es3 || HasGlExtension(extensions, "GL_OES_vertex_array_object");
    caps.instanced_arrays =
        es3 || HasAny(extensions, {"GL_ANGLE_instanced_arrays", "GL_EXT_instanced_arrays", "GL_NV_instanced_arrays"});
    // Core base-vertex draws start at ES 3.2. Below that, OES is preferred over EXT, and with
    // neither the suffix stays null.
    if (caps.major > 3 || (caps.major == 3 && caps.minor >= 2)) {
        caps.base_vertex_suffix = "";
    } else if (HasGlExtension(extensions, "GL_OES_draw_elements_base_vertex")) {
        caps.base_vertex_suffix = "OES";
    } else if (HasGlExtension(extensions, "GL_EXT_draw_elements_base_vertex")) {
        caps.base_vertex_suffix = "EXT";
    }
    return caps;
}

GlCaps ReadCurrentGlCaps() {
    auto text = [](GLenum name) {
        const GLubyte* value = glGetString(name);
        // A null string, as without a current context, is read as empty. That parses as ES 2.0
        // with no extensions.
        return std::string_view(value != nullptr ? reinterpret_cast<const char*>(value) : "");
    };
    return ReadGlCaps(text(GL_VERSION), text(GL_EXTENSIONS));
}

PixelStoreGuard::PixelStoreGuard(Direction direction, const GlCaps& caps) {
    const bool pack = direction == Direction::Pack;
    // A setting is saved always but written only when it differs. An unpack alignment of 4 is
    // saved as 4 and set to 1; an alignment already at 1 is saved and left alone.
    auto neutralise = [this](GLenum pname, GLint neutral) {
        GLint value = 0;
        glGetIntegerv(pname, &value);
        // At most six settings are saved, which fits kMaxSettings. Pack saves alignment, three
        // subimage settings and reverse order. Unpack saves alignment, three subimage settings and
        // two image settings.
        saved_[count_++] = {pname, value};
        if (value != neutral) glPixelStorei(pname, neutral);
    };
    neutralise(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, 1);
    if (pack ? caps.pack_subimage : caps.unpack_subimage) {
        neutralise(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, 0);
        neutralise(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, 0);
        neutralise(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, 0);
    }
    // Image height and image skips exist only for unpack on ES 3.
    if (!pack && caps.major >= 3) {
        neutralise(GL_UNPACK_IMAGE_HEIGHT, 0);
        neutralise(GL_UNPACK_SKIP_IMAGES, 0);
    }
    if (pack && caps.pack_reverse_row_order) neutralise(kPackReverseRowOrder, 0);
    // While a pixel buffer is bound, the host's pointer is read as an offset into it, so the
    // buffer is unbound for the transfer.
    if (caps.pixel_buffer_objects) {
        buffer_target_ = pack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER;
        glGetIntegerv(pack ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING, &saved_buffer_);
        // saved_buffer_ stays 0 when nothing was bound, which tells the destructor not to rebind.
        if (saved_buffer_ != 0) glBindBuffer(buffer_target_, 0);
    }
}

PixelStoreGuard::~PixelStoreGuard() {
    if (buffer_target_ != 0 && saved_buffer_ != 0) glBindBuffer(buffer_target_, static_cast<GLuint>(saved_buffer_));
    // Settings are restored in reverse order of saving. Every saved value is written back, even
    // one the constructor left unchanged.
    for (int i = count_ - 1; i >= 0; --i) glPixelStorei(saved_[i].pname, saved_[i].value);
}
