// The device-model line as a file of the device: the customer code between its marks, read
// from /home/device_model_file, and the same rule on a line of exactly the input's bytes.
#include "fuzz_root.h"
#include "ptz/visca_system.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz_make_root(), std::filesystem::create_directories(krv_path("/home")), true);
    (void)ready;
    // A line of exactly the input's bytes (at most 31): a read past it is caught.
    size_t n = size < 31 ? size : 31;
    std::unique_ptr<char[]> line(new char[n ? n : 1]);
    memcpy(line.get(), data, n);
    char code[32] = {};
    parse_cstcode(line.get(), (int)n, code);
    // The same through the file.
    FILE *f = fopen(krv_path("/home/device_model_file").c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    char out[32] = {};
    get_cstcode(out);
    return 0;
}
