// Fixtures of the USB application tests: the device configuration file of the simulated
// camera with single keys replaced or removed, and a scratch device root.
#pragma once
#include <map>
#include <string>

#include "krv_test_root.h"

// The simulated camera's ucam_config.ini (tools/sim/root) with `changes` applied: a key
// "SECTION:key" set to a value, or removed when the value is empty.
std::string ucam_ini_text(const std::map<std::string, std::string> &changes = {});
// Writes it as /home/ucam_config.ini of the root.
void write_ucam_ini(const KrvTestRoot &root, const std::map<std::string, std::string> &changes = {});
