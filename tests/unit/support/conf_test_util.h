// Helpers of the configuration tests: a fresh device root with the settings record at its
// built-in values, the factory configuration files and the Dante script fixtures.
#pragma once
#include "control/communication.h"
#include "krv_test_root.h"
#include "control/net_command.h"

#include <gtest/gtest.h>

#include <string>

// The repository's factory configuration files (factory/conf_backup).
std::string factory_conf_dir();
// Installs every factory configuration file into the root's /home/conf_backup, as the product
// ships them.
void install_factory_conf(const KrvTestRoot &root);
// Installs the Dante start scripts into the root's /mnt/dante/dep_examples/scripts.
void install_dante_scripts(const KrvTestRoot &root);
std::string fixture_text(const std::string &name);
// The ports and addresses of the command channels at their built-in values.
void control_ports_reset();

class ConfTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes a device file of the root.
    void write(const std::string &device_path, const std::string &text)
    {
        krv_write_file(root.path(device_path), text);
    }
    std::string read(const std::string &device_path) { return krv_read_file(root.path(device_path)); }
    std::string syslog() { return read("/sim/syslog.log"); }

    KrvTestRoot root;
};

// The text of a text field, "" for no text.
inline std::string str(const char *s)
{
    return s ? s : "";
}
