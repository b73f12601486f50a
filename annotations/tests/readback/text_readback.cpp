// kxAnnotationTextReadBack <picture.png> <font file> <text> [<look-alike> ...]
// Reads a line of text back from a picture against FreeType: prints the match (intersection over
// union of the ink masks, annotations/testsupport/TextReadBack.h) of the text and of each look-alike,
// and exits 0 when the text matches at least 0.8 and better than every look-alike, 1 when not, 2 on
// bad arguments or an unreadable picture. The PNG is read by libpng.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "annotations/testsupport/TextReadBack.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: kxAnnotationTextReadBack <picture.png> <font file> <text> [<look-alike> ...]\n");
        return 2;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        std::fprintf(stderr, "kxAnnotationTextReadBack: %s: %s\n", argv[1], image.message);
        return 2;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        std::fprintf(stderr, "kxAnnotationTextReadBack: %s: %s\n", argv[1], image.message);
        return 2;
    }
    const kxtest::InkMask ink = kxtest::InkOf(grey, int(image.width), int(image.height));
    const double match = kxtest::InkMatch(ink, kxtest::InkOfText(argv[2], argv[3]));
    std::printf("\"%s\": %.3f\n", argv[3], match);
    bool read = match >= 0.8;
    for (int i = 4; i < argc; ++i) {
        const double other = kxtest::InkMatch(ink, kxtest::InkOfText(argv[2], argv[i]));
        std::printf("\"%s\": %.3f\n", argv[i], other);
        read = read && match > other;
    }
    return read ? 0 : 1;
}
