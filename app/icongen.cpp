// Build-time writer of the program's icon for the desktop's icon theme:
// PNG files at the theme's usual sizes and one SVG, all from the drawing the
// program uses for its window icon.
#include "icons.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantrel-icongen ICON-NAME OUT-DIR\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::filesystem::path out = argv[2];
    std::error_code error;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
        const auto dir = out / "hicolor" / dimension / "apps";
        std::filesystem::create_directories(dir, error);
        const auto file = dir / (name + ".png");
        if (error || !ProgramIconImage(size).save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "vantrel-icongen: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    const auto dir = out / "hicolor" / "scalable" / "apps";
    std::filesystem::create_directories(dir, error);
    const auto file = dir / (name + ".svg");
    std::ofstream svg(file, std::ios::binary);
    svg << ProgramIconSvg();
    svg.close();
    if (error || !svg) {
        std::fprintf(stderr, "vantrel-icongen: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}
