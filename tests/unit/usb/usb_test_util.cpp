/*
 * Builds a configuration for a test by copying the simulated camera's file line by line and
 * swapping single values, with the current section remembered to form the `SECTION:key` to look
 * up. A key that the file does not contain is ignored, not appended.
 */
#include "usb_test_util.h"

#include <fstream>
#include <sstream>

std::string ucam_ini_text(const std::map<std::string, std::string> &changes)
{
    std::ifstream in(std::string(KRV_SOURCE_DIR) + "/tools/sim/root/ucam_config.ini");
    std::ostringstream out;
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // In `[AB]` the bracket is at 3, so two characters from position 1 give `AB`.
            section = line.substr(1, line.find(']') - 1);
            out << line << "\n";
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) {
            auto it = changes.find(section + ":" + line.substr(0, eq));
            if (it != changes.end()) {
                if (!it->second.empty())
                    out << line.substr(0, eq) << " = " << it->second << "\n";
                continue;
            }
        }
        out << line << "\n";
    }
    return out.str();
}

void write_ucam_ini(const KrvTestRoot &root, const std::map<std::string, std::string> &changes)
{
    krv_write_file(root.path("/home/ucam_config.ini"), ucam_ini_text(changes));
}
