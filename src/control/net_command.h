// The network command interpreter: every VISCA, VISCA-over-IP, Pelco-D and Pelco-P frame the
// processing thread accepts is looked up in the command tables and handed to its handler;
// the handler's reply code is answered on the frame's channel.
#pragma once
#include "control/net_reply.h"

#include <netinet/in.h>

#include <cstdint>

// A network command handler: the frame (first byte already 0x81 for VISCA) and its reply
// context; the result is a visca_reply_code.
typedef int (*net_visca_handler_t)(uint8_t *frame, net_reply_content_t *content);

// One row of a command table. A pattern byte 0xFF matches any frame byte; a row matches a
// frame of exactly its length. The first matching row wins.
struct visca_cmd_entry_t {
    const uint8_t *pattern;
    net_visca_handler_t handler;
    uint32_t length;
};

// The tables, in search order.
extern const visca_cmd_entry_t net_visca_cmd_table[];
extern const int net_visca_cmd_table_size;
extern const visca_cmd_entry_t net_pelco_d_cmd_table[];
extern const int net_pelco_d_cmd_table_size;
extern const visca_cmd_entry_t net_pelco_p_cmd_table[];
extern const int net_pelco_p_cmd_table_size;

// Compares n bytes: 0 when they match, else frame byte - pattern byte at the first mismatch.
int net_visca_pattern_compare(const uint8_t *frame, const uint8_t *pattern, int n);
// The first row of the table matching the frame, or null.
const visca_cmd_entry_t *net_visca_find(const visca_cmd_entry_t *table, int size, const uint8_t *frame, int length);

// True when the frame (network form, first byte not yet rewritten) is a command of the tables:
// one the interpreter carries out or answers as such, not a syntax error. Any thread.
bool net_command_known(const uint8_t *frame, int length);

// Dispatches one frame (processing thread only). channel 2 UDP, 3 TCP, 4 VISCA over IP (the
// frame then still has its 8-byte header); index is the queue slot + 1. Returns 0.
int net_command_process(uint8_t *frame, int length, int channel, int fd, int address, int index,
                        const struct sockaddr_in *addr, uint32_t tcp_generation = 0);

// 1 when the frame is a camera movement that person tracking forbids. side 1: the network
// form (the first six VISCA filter patterns are left out); side 0: the tracker's form.
int check_cmd_from_person_track(const uint8_t *frame, int length, int side);

// Addresses the interpreter answers to.
void set_visca_address(int32_t address);   // 1 to 8; logs "visca_address:%d"
void set_pelco_d_address(int32_t address); // 0 to 255; logs "pelco_d_address:%d"
void set_pelco_p_address(int32_t address); // 0 to 31; logs "pelco_p_address:%d"
int get_visca_address(void);
int get_pelco_d_address(void);
int get_pelco_p_address(void);

// The camera's serial number in /data/serial_num_file.
int visca_set_serial_num_cmd_func(uint8_t *frame, net_reply_content_t *content);
int write_serial_number_ini_file_info(const char *text);      // 0, or -1
int read_serial_number_ini_file_info(char *buffer);           // 0, or -1 with an empty text; 512 bytes
