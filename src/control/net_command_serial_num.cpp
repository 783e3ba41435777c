// The camera's serial number: set by 81 0B 01 23 <text> FF, read back by 81 0B 01 18 FF.
#include "control/net_command.h"
#include "control/net_command_handlers.h"

#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

// Moves the number between network frames and a file on disk, which is the only link between the
// two handlers. Setting collects bounded text from the frame, writes the file and then copies it
// to a second name. A query reads the first file anew, so no copy is kept in memory.
#define LOG_TAG "NETCMD"

#define SERIAL_NUM_FILE "/data/serial_num_file"
#define SERIAL_NUM_FILE_NEW "/data/serial_num_file_new"
#define SERIAL_NUM_TEXT_MAX 32
#define SERIAL_NUM_LINE_MAX 511

int write_serial_number_ini_file_info(const char *text)
{
    // Empty text is turned away before fopen, because mode "w" would already have cut the stored
    // number to nothing.
    if (!text || !text[0])
        return -1;
    FILE *f = fopen(krv_cpath(SERIAL_NUM_FILE), "w");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open sn file fail\n");
        return -1;
    }
    fputs(text, f);
    fflush(f);
    fclose(f);
    sync();
    usleep(100 * 1000);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "serial num:%s\n", text);
    return 0;
}

int read_serial_number_ini_file_info(char *buffer)
{
    // Cleared before the open, so the query, which ignores the result, still gets a terminated
    // string. The buffer must hold 512 bytes.
    buffer[0] = '\0';
    FILE *f = fopen(krv_cpath(SERIAL_NUM_FILE), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open sn file fail\n");
        return -1;
    }
    char line[SERIAL_NUM_LINE_MAX + 1];
    // Each pass overwrites the buffer, so the last line of the file wins.
    while (fgets(line, sizeof line, f))
        snprintf(buffer, SERIAL_NUM_LINE_MAX + 1, "%s", line);
    fclose(f);
    buffer[strcspn(buffer, "\r\n")] = '\0';
    int len = (int)strlen(buffer);
    if (len == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: read nothing\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "read sn:%s, len:%d\n", buffer, len);
    return 0;
}

// 81 0B 01 23 t1 .. tn FF: the text runs to the terminator, or to a zero byte before it.
int visca_set_serial_num_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    char text[SERIAL_NUM_TEXT_MAX + 1] = "";
    int len = 0;
    for (const uint8_t *p = frame + 4; len < SERIAL_NUM_TEXT_MAX && *p != 0xFF && *p != 0; ++p) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "0x%x\n", *p);
        text[len++] = (char)*p;
    }
    text[len] = '\0';
    int ret = write_serial_number_ini_file_info(text);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sn:%s, len=%d, ret=%d\n", text, len, ret);
    std::error_code ec;
    std::filesystem::copy_file(krv_path(SERIAL_NUM_FILE), krv_path(SERIAL_NUM_FILE_NEW),
                               std::filesystem::copy_options::overwrite_existing, ec);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_query_serial_num_standard_func(uint8_t *, net_reply_content_t *content)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter: sn query\n");
    char text[SERIAL_NUM_LINE_MAX + 1];
    read_serial_number_ini_file_info(text);
    int len = (int)strlen(text);
    if (len > SERIAL_NUM_TEXT_MAX)
        len = SERIAL_NUM_TEXT_MAX;
    // Two header bytes, up to 32 of text and the terminator. "AB12" puts FF at index 6 and sends 7
    // bytes; with no number stored the answer is 90 50 FF.
    uint8_t answer[SERIAL_NUM_TEXT_MAX + 3] = {0x90, 0x50};
    memcpy(answer + 2, text, (size_t)len);
    answer[2 + len] = 0xFF;
    send_by_net(content, answer, len + 3);
    return VISCA_REPLY_NONE;
}
