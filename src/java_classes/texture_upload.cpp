#include "java_classes/texture_upload.h"

TextureUploadScope::TextureUploadScope() {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
    unpack_.emplace(PixelStoreGuard::Direction::Unpack, ReadCurrentGlCaps());
}

TextureUploadScope::~TextureUploadScope() {
    unpack_.reset();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
}
