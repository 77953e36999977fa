// Writes the starting inputs of the fuzz targets whose inputs are binary files, made at build
// time instead of kept in the source tree: images of each kind the texture loader's decoder
// reads, and save archives of the layouts the import knows, with names it must refuse.
//   fuzz_inputs <folder>   writes <folder>/texture_image/* and <folder>/save_import/*
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma clang diagnostic pop

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "gamedata/zip_writer.h"

namespace {

namespace fs = std::filesystem;

// A gradient of `channels` bytes per pixel, different in each channel.
std::vector<uint8_t> Gradient(int width, int height, int channels) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) pixels.push_back(static_cast<uint8_t>(x * 37 + y * 11 + c * 80));
        }
    }
    return pixels;
}

void Check(bool written, const fs::path& path) {
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void WriteImages(const fs::path& dir) {
    fs::create_directories(dir);
    auto png = [&](const char* name, int w, int h, int channels) {
        Check(stbi_write_png((dir / name).c_str(), w, h, channels, Gradient(w, h, channels).data(), w * channels),
              dir / name);
    };
    png("rgba_5x3.png", 5, 3, 4);
    png("rgb_33x7.png", 33, 7, 3);
    png("grey_16x16.png", 16, 16, 1);
    png("grey_alpha_3x9.png", 3, 9, 2);
    // Wider than any texture the loader makes: refused before it is decoded.
    const std::vector<uint8_t> wide(9000 * 2 * 4, 0x80);
    Check(stbi_write_png((dir / "too_wide_9000x2.png").c_str(), 9000, 2, 4, wide.data(), 9000 * 4),
          dir / "too_wide_9000x2.png");
    Check(stbi_write_jpg((dir / "rgb_16x16_q90.jpg").c_str(), 16, 16, 3, Gradient(16, 16, 3).data(), 90),
          dir / "rgb_16x16_q90.jpg");
    Check(stbi_write_jpg((dir / "grey_9x5_q30.jpg").c_str(), 9, 5, 1, Gradient(9, 5, 1).data(), 30),
          dir / "grey_9x5_q30.jpg");
    Check(stbi_write_bmp((dir / "rgb_4x4.bmp").c_str(), 4, 4, 3, Gradient(4, 4, 3).data()), dir / "rgb_4x4.bmp");
    Check(stbi_write_tga((dir / "rgba_6x2.tga").c_str(), 6, 2, 4, Gradient(6, 2, 4).data()), dir / "rgba_6x2.tga");
    const float hdr[] = {0.5f, 1.0f, 2.0f, 0.0f, 0.25f, 8.0f};
    Check(stbi_write_hdr((dir / "rgb_2x1.hdr").c_str(), 2, 1, 3, hdr), dir / "rgb_2x1.hdr");
}

void WriteArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
    ZipWriter writer;
    std::string message;
    for (const auto& [name, text] : files) {
        if (!writer.AddFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size(), message)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
            std::exit(1);
        }
    }
    const std::vector<uint8_t> archive = writer.Finish();
    tvn_fuzz::WriteWholeFile(path, archive.data(), archive.size());
}

void WriteArchives(const fs::path& dir) {
    fs::create_directories(dir);
    // Long enough to be deflated.
    const std::string save(600, 'S');
    WriteArchive(dir / "doc_folder.zip", {{"doc/character.2.dat", save}, {"doc/garage/car_1.dat", "car"}});
    WriteArchive(dir / "files_doc_folder.zip", {{"files/doc/character.2.dat", save}, {"files/doc/garage/", ""}});
    WriteArchive(dir / "bare_names.zip", {{"character.2.dat", "x"}, {"settings.dat", save}});
    WriteArchive(dir / "unsafe_names.zip", {{"../escape.dat", "a"},
                                            {"/absolute.dat", "b"},
                                            {"doc/../../up.dat", "c"},
                                            {"doc\\back\\slash.dat", "d"},
                                            {"doc/kept.dat", "e"}});
    // Names of the program's own files, whole and as folders, beside a save, and two spellings
    // of one name.
    WriteArchive(dir / "marked_names.zip", {{".x.tvn-dirs.99999.1", "1 4:/tmp\n"},
                                            {"doc/.character.2.dat.tvn-set.99999.2", save},
                                            {"doc/sub/.d.tvn-tmp.99999.3/z.dat", "z"},
                                            {"doc/kept.dat", "e"}});
    WriteArchive(dir / "letter_case.zip", {{"CHARACTER.2.DAT", "upper"}, {"doc/character.2.dat", save}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_inputs <folder>\n");
        return 2;
    }
    const fs::path out = argv[1];
    WriteImages(out / "texture_image");
    WriteArchives(out / "save_import");
    return 0;
}
