#pragma once
// PNG files decoded by an independent reader (stb_image), for checking what the program wrote.
#include <filesystem>
#include <string>
#include <vector>

namespace tvn_test {

struct DecodedPng {
    int width = 0;
    int height = 0;
    int channels = 0;         // as stored in the file
    std::vector<uint8_t> rgba;  // top row first
    std::string error;        // empty on success
};

DecodedPng DecodePng(const std::filesystem::path& path);

}  // namespace tvn_test
