// Seam: what the configuration readers take from the stream output subsystem, until it is
// built: the NDI sender's transmit-protocol codes that the NDI configuration is read into.
#pragma once

enum ndi_transmit_protocol_e {
    NDI_TRANSMIT_PROTOCOL_RUDP = 0,
    NDI_TRANSMIT_PROTOCOL_TCP = 1,
    NDI_TRANSMIT_PROTOCOL_UDP = 2,
    NDI_TRANSMIT_PROTOCOL_MULTICAST = 3,
};
