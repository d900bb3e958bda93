// FIXME: placeholder; writes empty files so the build's asset step has outputs.
#include <fstream>
#include <string>
int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::string dir = argv[argc - 1];
    if (std::string(argv[1]) == "--glyphs") {
        for (auto n : {"CloseGlyph.bmp", "OkayGlyph.bmp"}) std::ofstream(dir + "/" + n);
        return 0;
    }
    for (auto n : {"trash.x", "trash2.x", "planet.x", "teapot.x", "2.bmp", "3.bmp", "4.bmp"}) std::ofstream(dir + "/" + n);
    return 0;
}
