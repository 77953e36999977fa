#pragma once
// The guest's compressed texture uploads: formats the host lacks, or DXT images the host cannot
// take whole, are decoded and uploaded as RGBA; everything else reaches the host unchanged.

#include <GLES2/gl2.h>

class GlesBridge;

void GuestCompressedTexImage2D(GlesBridge& bridge, GLenum target, GLint level, GLenum internalformat, GLsizei width,
                               GLsizei height, GLint border, GLsizei image_size, const void* data);
void GuestCompressedTexSubImage2D(GlesBridge& bridge, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                  GLsizei width, GLsizei height, GLenum format, GLsizei image_size, const void* data);
