/*
 * Loads a PNG with stb_image, built here with only its PNG reader, and asks for four channels.
 * rgba therefore always holds width*height*4 bytes, while channels reports what the file stores.
 * On failure, error holds stb's reason and rgba stays empty.
 */
#include "png_decode.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tvn_test {

DecodedPng DecodePng(const std::filesystem::path& path) {
    DecodedPng png;
    stbi_uc* pixels = stbi_load(path.c_str(), &png.width, &png.height, &png.channels, 4);
    if (!pixels) {
        png.error = stbi_failure_reason();
        return png;
    }
    png.rgba.assign(pixels, pixels + static_cast<size_t>(png.width) * png.height * 4);
    stbi_image_free(pixels);
    return png;
}

}  // namespace tvn_test
