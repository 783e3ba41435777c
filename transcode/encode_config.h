// zindrel's per-stream encoder set-up: codec records, stream configurations and the QP
// ranges of the rate-control modes.
#pragma once
#include <cstdint>

int configure_stream_encoders();
int apply_qp_limits(int stream);
// The QP table value T for a codec type (1 H.264, else H.265), bitrate and picture size.
// Prints the warnings for a bitrate or size outside the tables.
int qp_table_value(uint32_t codec, uint32_t bitrate, uint32_t width, uint32_t height);
