// Writes the CAD files of the demo's conversion run: a STEP assembly of two parts (two instances
// each) and an IGES assembly of one part (two instances), under the given folder.
#include <iostream>
#include <string>

#include "kxCadFixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    using kx::testsupport::CadFormat;
    struct File {
        const char* name;
        CadFormat format;
        int parts;
    };
    const File files[] = {{"assembly.step", CadFormat::Step, 2}, {"pair.igs", CadFormat::Iges, 1}};
    for (const File& file : files) {
        const std::string path = std::string(argv[1]) + "/" + file.name;
        std::string error;
        if (!kx::testsupport::writeCadAssembly(path, file.format, file.parts, 2, error)) {
            std::cerr << error << "\n";
            return 1;
        }
        std::cout << path << "\n";
    }
    return 0;
}
